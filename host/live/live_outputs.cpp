#include "host/live/live_outputs.h"

#include "host/session/instance_plan.h"

namespace levelscope::host {

bool LiveOutputs::open(const LiveOptions& options, double rate, size_t channels,
                       const std::vector<std::string>& labels, uint64_t frames, std::string& error) {
    if ((!options.record.empty() || !options.wav.empty()) && !audioFilesSupported()) {
        error = "--record and --wav need audio-file support, and this levelscope-host is built without libsndfile";
        return false;
    }
    if (!options.record.empty() && !(record_ = WavSink::create(options.record, channels, rate, frames, error)))
        return false;
    if (!options.wav.empty() && !(wav_ = WavSink::create(options.wav, labels.size(), rate, frames, error)))
        return false;
    if (!options.csv.empty() && !(csv_ = CsvSink::create(options.csv, rate, inputNames(channels), labels, error)))
        return false;
    csvEvery_ = options.csvEvery;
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
    if (!csv_) return true;
    if (csvEvery_ == 1) return csv_->block(position, frames, inputs, outputs, error);
    // Thinned: the rows of the samples at multiples of N, each written as
    // a block of one so that its time is its own.
    rowInputs_.resize(inputs.size(), std::vector<float>(1));
    rowOutputs_.resize(outputs.size(), std::vector<float>(1));
    for (uint64_t i = (csvEvery_ - position % csvEvery_) % csvEvery_; i < frames; i += csvEvery_) {
        for (size_t c = 0; c < inputs.size(); ++c) rowInputs_[c][0] = inputs[c][i];
        for (size_t k = 0; k < outputs.size(); ++k) rowOutputs_[k][0] = outputs[k][i];
        if (!csv_->block(position + i, 1, rowInputs_, rowOutputs_, error)) return false;
    }
    return true;
}

bool LiveOutputs::finish(const std::string& json, std::string& error) {
    if (record_ && !record_->finish(error)) return false;
    if (wav_ && !wav_->finish(error)) return false;
    if (csv_ && !csv_->finish(error)) return false;
    if (json_ && !(json_->write(json, error) && json_->commit(error))) return false;
    return true;
}

bool LiveOutputs::onStandardOutput() const {
    return (record_ && record_->file().onStandardOutput()) || (wav_ && wav_->file().onStandardOutput()) ||
           (csv_ && csv_->file().onStandardOutput()) || (json_ && json_->onStandardOutput());
}

}  // namespace levelscope::host
