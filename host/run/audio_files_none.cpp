// A host built without libsndfile (the 32-bit build): the built-in signal
// only.
#include "host/run/audio_io.h"

namespace levelscope::host {

bool audioFilesSupported() { return false; }

std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error) {
    error = "cannot read '" + path + "': this levelscope-host is built without audio-file support (libsndfile)";
    return nullptr;
}

std::unique_ptr<AudioWriter> AudioWriter::create(const std::string& path, size_t, double, std::string& error) {
    error = "cannot write '" + path + "': this levelscope-host is built without audio-file support (libsndfile)";
    return nullptr;
}

}  // namespace levelscope::host
