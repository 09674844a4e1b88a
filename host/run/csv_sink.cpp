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

// Shortest text that reads back as the same float.
char* putFloat(char* at, char* end, float value) { return std::to_chars(at, end, value).ptr; }

// The time in seconds as "%.12g" writes it, without printf's cost per row.
char* putSeconds(char* at, char* end, double seconds) {
    return std::to_chars(at, end, seconds, std::chars_format::general, 12).ptr;
}

// A row's longest text: the time, and each value with its comma.
constexpr size_t kTimeChars = 32, kValueChars = 1 + 16;
// Rows gathered before each write, so that the stream's lock and call are
// paid once per batch rather than per row.
constexpr size_t kBatchBytes = 1 << 16;
}  // namespace

std::unique_ptr<CsvSink> CsvSink::create(const std::string& path, double rate,
                                         const std::vector<std::string>& inputNames,
                                         const std::vector<std::string>& outputNames, uint64_t every,
                                         std::string& error) {
    std::unique_ptr<OutputFile> file = OutputFile::open(path, OutputContent::Text, OutputAccess::Sequential, error);
    if (!file) return nullptr;
    std::unique_ptr<CsvSink> sink(new CsvSink(std::move(file), rate, every < 1 ? 1 : every));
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

uint64_t CsvSink::estimatedBytes(uint64_t rows, size_t columns, uint64_t every) {
    // "%.12g" seconds, then shortest floats: a reading like 0.70710677
    // and its comma.
    constexpr uint64_t kTimeBytes = 14, kValueBytes = 11;
    const uint64_t written = every <= 1 ? rows : (rows + every - 1) / every;
    return (written + 1) * (kTimeBytes + kValueBytes * columns);
}

bool CsvSink::block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
                    const std::vector<std::vector<float>>& outputs, std::string& error) {
    const size_t rowChars = kTimeChars + kValueChars * (inputs.size() + outputs.size()) + 1;
    if (buffer_.size() < kBatchBytes + rowChars) buffer_.resize(kBatchBytes + rowChars);
    char* const begin = buffer_.data();
    char* const end = begin + buffer_.size();
    char* at = begin;
    // The first row of this block that is a multiple of every.
    const uint64_t offset = (every_ - start % every_) % every_;
    for (uint64_t i = offset; i < frames; i += every_) {
        at = putSeconds(at, end, static_cast<double>(start + i) / rate_);
        for (const auto& channel : inputs) {
            *at++ = ',';
            at = putFloat(at, end, channel[i]);
        }
        for (const auto& trace : outputs) {
            *at++ = ',';
            at = putFloat(at, end, trace[i]);
        }
        *at++ = '\n';
        if (static_cast<size_t>(at - begin) >= kBatchBytes) {
            if (!put(begin, at, error)) return false;
            at = begin;
        }
    }
    return put(begin, at, error);
}

bool CsvSink::put(const char* from, const char* to, std::string& error) {
    const size_t n = static_cast<size_t>(to - from);
    if (n > 0 && std::fwrite(from, 1, n, out_) != n) {
        error = file_->cannotWrite(std::strerror(errno));
        return false;
    }
    return true;
}

bool CsvSink::finish(std::string& error) {
    out_ = nullptr;
    return file_->commit(error);
}

}  // namespace levelscope::host
