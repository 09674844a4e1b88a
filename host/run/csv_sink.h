// The CSV trace of a run: one row per sample (or per every Nth), with the
// time, the input of every channel and one column per instance, each value
// the shortest text that reads back as the same float.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/common/output_file.h"
#include "host/run/run_session.h"

namespace levelscope::host {

class CsvSink : public BlockSink {
public:
    static std::unique_ptr<CsvSink> create(const std::string& path, double rate,
                                           const std::vector<std::string>& inputNames,
                                           const std::vector<std::string>& outputNames, uint64_t every,
                                           std::string& error);
    bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error) override;
    bool finish(std::string& error);
    const OutputFile& file() const { return *file_; }

    // What the file is expected to take: the rows written (every one in
    // every), each value about as long as a typical reading.
    static uint64_t estimatedBytes(uint64_t rows, size_t columns, uint64_t every = 1);

private:
    CsvSink(std::unique_ptr<OutputFile> file, double rate, uint64_t every)
        : file_(std::move(file)), rate_(rate), every_(every) {}
    bool put(const char* from, const char* to, std::string& error);
    std::unique_ptr<OutputFile> file_;
    double rate_;
    uint64_t every_;  // a row for every sample whose number is a multiple of it
    std::FILE* out_ = nullptr;
    std::vector<char> buffer_;
};

}  // namespace levelscope::host
