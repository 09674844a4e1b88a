// The meter outputs of a run as a WAV file: one channel per instance, as
// 32-bit float.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/common/output_file.h"
#include "host/run/audio_io.h"
#include "host/run/run_session.h"

namespace levelscope::host {

class WavSink : public BlockSink {
public:
    static std::unique_ptr<WavSink> create(const std::string& path, size_t instances, double rate, uint64_t frames,
                                           std::string& error);
    bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error) override;
    bool finish(std::string& error);
    const OutputFile& file() const { return *file_; }

private:
    explicit WavSink(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<AudioWriter> writer_;
    std::vector<float> interleaved_;
};

}  // namespace levelscope::host
