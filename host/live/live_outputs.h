// What `live` keeps, as the options ask: the input it metered (--record),
// the meter outputs as WAV and CSV, and the summary as JSON, through the
// same sinks and safe outputs as run: each opened before the first period,
// put in place only once complete, and removed when the session fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/live/live_options.h"
#include "host/run/csv_sink.h"
#include "host/run/wav_sink.h"

namespace levelscope::host {

class LiveOutputs {
public:
    // frames: what the session expects to meter (its duration), which
    // decides between WAV and RF64 for the audio files.
    bool open(const LiveOptions& options, double rate, size_t channels, const std::vector<std::string>& labels,
              uint64_t frames, std::string& error);
    bool block(uint64_t position, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error);
    // Writes the JSON and puts every output in place.
    bool finish(const std::string& json, std::string& error);
    bool onStandardOutput() const;

private:
    std::unique_ptr<WavSink> record_;
    std::unique_ptr<WavSink> wav_;
    std::unique_ptr<CsvSink> csv_;
    std::unique_ptr<OutputFile> json_;
};

}  // namespace levelscope::host
