// The CSV trace of a run: one row per sample, with the time, the input of
// every channel and one column per instance.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/run/pending_file.h"
#include "host/run/run_session.h"

namespace levelscope::host {

class CsvSink : public BlockSink {
public:
    static std::unique_ptr<CsvSink> create(const std::string& path, double rate,
                                           const std::vector<std::string>& inputNames,
                                           const std::vector<std::string>& outputNames, std::string& error);
    ~CsvSink() override;
    bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error) override;
    bool finish(std::string& error);

private:
    CsvSink(const std::string& path, double rate) : file_(path), rate_(rate) {}
    PendingFile file_;
    double rate_;
    std::FILE* out_ = nullptr;
    std::string line_;
};

}  // namespace levelscope::host
