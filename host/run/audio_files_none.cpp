// A host built without libsndfile (the 32-bit build): the built-in signal
// only.
#include "host/run/audio_io.h"

namespace levelscope::host {

// Callers can ask this before offering file input or output; in this build it is false.
bool audioFilesSupported() { return false; }

// Every path fails here, "-" included, so only the built-in signal can feed a run.
std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error) {
    error = "cannot read '" + path + "': this levelscope-host is built without audio-file support (libsndfile)";
    return nullptr;
}

// Nothing is written to the descriptor.
std::unique_ptr<AudioWriter> AudioWriter::create(int, const std::string& name, size_t, double, uint64_t,
                                                 std::string& error) {
    error = "cannot write '" + name + "': this levelscope-host is built without audio-file support (libsndfile)";
    return nullptr;
}

// Zero, since no file is ever written.
uint64_t AudioWriter::fileBytes(size_t, uint64_t) { return 0; }

}  // namespace levelscope::host
