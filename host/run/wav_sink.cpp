/*
 * Writes each block's meter outputs to a WAV file, one channel per instance. create opens a
 * seekable binary output and an AudioWriter on it for a known frame count. block interleaves the
 * outputs and writes them, and finish completes the writer before committing the file.
 */
#include "host/run/wav_sink.h"

namespace levelscope::host {

std::unique_ptr<WavSink> WavSink::create(const std::string& path, size_t instances, double rate, uint64_t frames,
                                         std::string& error) {
    std::unique_ptr<OutputFile> file = OutputFile::open(path, OutputContent::Binary, OutputAccess::Seekable, error);
    if (!file) return nullptr;
    std::unique_ptr<WavSink> sink(new WavSink(std::move(file)));
    sink->writer_ = AudioWriter::create(sink->file_->descriptor(), path, instances, rate, frames, error);
    if (!sink->writer_) return nullptr;
    return sink;
}

bool WavSink::block(uint64_t, size_t frames, const std::vector<std::vector<float>>&,
                    const std::vector<std::vector<float>>& outputs, std::string& error) {
    const size_t c = outputs.size();
    interleaved_.resize(frames * c);
    // Frame i of instance k goes to i*c + k: with 3 instances, frame 2 of instance 1 lands at
    // index 7.
    for (size_t i = 0; i < frames; ++i)
        for (size_t k = 0; k < c; ++k) interleaved_[i * c + k] = outputs[k][i];
    return writer_->write(interleaved_.data(), frames, error);
}

bool WavSink::finish(std::string& error) {
    // The writer finishes before the file is committed; a failed finish returns before the commit.
    if (!writer_->finish(error)) return false;
    return file_->commit(error);
}

}  // namespace levelscope::host
