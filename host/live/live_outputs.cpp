/*
 * Opens the outputs the options name, feeds each of them every metered block, then completes them
 * all at the end. An empty path in the options leaves that sink unopened, and every later call
 * skips it. open must come before block and finish. onStandardOutput tells whether any opened
 * output writes to standard output.
 */
#include "host/live/live_outputs.h"

#include "host/session/instance_plan.h"

namespace levelscope::host {

// Stops at the first sink that cannot be created and leaves its reason in error. The record file
// gets one trace per input channel, the WAV file one per label.
bool LiveOutputs::open(const LiveOptions& options, double rate, size_t channels,
                       const std::vector<std::string>& labels, uint64_t frames, std::string& error) {
    if (!options.record.empty() && !(record_ = WavSink::create(options.record, channels, rate, frames, error)))
        return false;
    if (!options.wav.empty() && !(wav_ = WavSink::create(options.wav, labels.size(), rate, frames, error)))
        return false;
    if (!options.csv.empty() &&
        !(csv_ = CsvSink::create(options.csv, rate, inputNames(channels), labels, options.csvEvery, error)))
        return false;
    if (!options.json.empty() &&
        !(json_ = OutputFile::open(options.json, OutputContent::Text, OutputAccess::Sequential, error)))
        return false;
    return true;
}

bool LiveOutputs::block(uint64_t position, size_t frames, const std::vector<std::vector<float>>& inputs,
                        const std::vector<std::vector<float>>& outputs, std::string& error) {
    // The recording is the inputs written as a WAV sink writes its traces.
    if (record_ && !record_->block(position, frames, outputs, inputs, error)) return false;
    if (wav_ && !wav_->block(position, frames, inputs, outputs, error)) return false;
    return !csv_ || csv_->block(position, frames, inputs, outputs, error);
}

bool LiveOutputs::finish(const std::string& json, std::string& error) {
    if (record_ && !record_->finish(error)) return false;
    if (wav_ && !wav_->finish(error)) return false;
    if (csv_ && !csv_->finish(error)) return false;
    // The JSON summary is written in one piece at the end and then committed.
    if (json_ && !(json_->write(json, error) && json_->commit(error))) return false;
    return true;
}

bool LiveOutputs::onStandardOutput() const {
    return (record_ && record_->file().onStandardOutput()) || (wav_ && wav_->file().onStandardOutput()) ||
           (csv_ && csv_->file().onStandardOutput()) || (json_ && json_->onStandardOutput());
}

}  // namespace levelscope::host
