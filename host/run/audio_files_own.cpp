// A host built without libsndfile (the Windows and 32-bit builds): audio
// files through our own reader and writer, WAV (RF64, extensible) and AIFF.
#include "host/run/audio_io.h"
#include "host/run/audio_stream.h"

namespace levelscope::host {

std::string audioFilesRead() {
    return "WAV (also RF64 and WAVE_FORMAT_EXTENSIBLE)\nand AIFF/AIFF-C, also from a pipe or -\n(standard input); no FLAC in this build";
}

std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error) {
    return openAudioPath(path, error);
}

std::unique_ptr<AudioWriter> AudioWriter::create(int descriptor, const std::string& name, size_t channels, double rate,
                                                 uint64_t frames, std::string& error) {
    return createWavStreamWriter(descriptor, name, channels, rate, frames, error);
}

uint64_t AudioWriter::fileBytes(size_t channels, uint64_t frames) { return wavStreamBytes(channels, frames); }

}  // namespace levelscope::host
