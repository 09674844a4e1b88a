#include "host/run/csv_sink.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace levelscope::host {

namespace {
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

void appendFloat(std::string& line, float value) {
    char text[32];
    // Shortest text that reads back as the same float.
    const auto result = std::to_chars(text, text + sizeof text, value);
    line.append(text, result.ptr);
}
}  // namespace

std::unique_ptr<CsvSink> CsvSink::create(const std::string& path, double rate,
                                         const std::vector<std::string>& inputNames,
                                         const std::vector<std::string>& outputNames, std::string& error) {
    std::unique_ptr<OutputFile> file = OutputFile::open(path, OutputContent::Text, OutputAccess::Sequential, error);
    if (!file) return nullptr;
    std::unique_ptr<CsvSink> sink(new CsvSink(std::move(file), rate));
    sink->out_ = sink->file_->stream();
    std::string header = "time";
    for (const std::string& n : inputNames) header += "," + csvField(n);
    for (const std::string& n : outputNames) header += "," + csvField(n);
    if (sink->out_ == nullptr || std::fprintf(sink->out_, "%s\n", header.c_str()) < 0) {
        error = sink->file_->cannotWrite(std::strerror(errno));
        return nullptr;
    }
    return sink;
}

uint64_t CsvSink::estimatedBytes(uint64_t rows, size_t columns) {
    // "%.12g" seconds, then shortest floats: a reading like 0.70710677
    // and its comma.
    constexpr uint64_t kTimeBytes = 14, kValueBytes = 11;
    return (rows + 1) * (kTimeBytes + kValueBytes * columns);
}

bool CsvSink::block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
                    const std::vector<std::vector<float>>& outputs, std::string& error) {
    for (size_t i = 0; i < frames; ++i) {
        line_.clear();
        char time[40];
        const int length = std::snprintf(time, sizeof time, "%.12g", static_cast<double>(start + i) / rate_);
        line_.append(time, static_cast<size_t>(length));
        for (const auto& channel : inputs) {
            line_.push_back(',');
            appendFloat(line_, channel[i]);
        }
        for (const auto& trace : outputs) {
            line_.push_back(',');
            appendFloat(line_, trace[i]);
        }
        line_.push_back('\n');
        if (std::fwrite(line_.data(), 1, line_.size(), out_) != line_.size()) {
            error = file_->cannotWrite(std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool CsvSink::finish(std::string& error) {
    out_ = nullptr;
    return file_->commit(error);
}

}  // namespace levelscope::host
