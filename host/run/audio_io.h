// Where `run` gets its audio and where it writes the meter's: the built-in
// signal, and audio files: through libsndfile when the host is built with
// it, through our own WAV and AIFF reader otherwise and from pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace levelscope::host {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual size_t channels() const = 0;
    virtual double rate() const = 0;
    virtual uint64_t frames() const = 0;
    virtual std::string description() const = 0;
    // What a source that is not quite what it says has to admit, on one
    // line (a file shorter than its header promises); empty when nothing.
    virtual std::string warning() const { return ""; }
    // Reads the next n frames, one array per channel (each resized to at
    // least n). False with a reason on a read error.
    virtual bool read(size_t n, std::vector<std::vector<float>>& into, std::string& error) = 0;
};

// One stretch of the built-in signal: a 1 kHz tone burst at a peak level,
// or silence.
struct SignalSegment {
    double seconds;
    bool tone;
    double peakDbfs;  // for a tone
};
const std::vector<SignalSegment>& builtinSegments();
// Peak amplitude of a level in dB relative to full scale.
double amplitudeOf(double dbfs);

std::unique_ptr<AudioSource> makeBuiltinSignal(double rate);

// What this build reads, for its help: the formats, and which of them come
// from a pipe or standard input.
std::string audioFilesRead();

// Null with a one-line reason when the file is missing, unreadable, no
// audio, or empty. A file that holds fewer frames than its header promises
// gives the frames it holds, and says so in its warning.
std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error);

// 32-bit float WAV, one channel per column, written to descriptor (which
// stays open), from its current position; name is for messages. frames is
// how many will come: beyond what the WAV header's 32-bit sizes can hold
// the file is RF64, the WAV of 64-bit sizes.
class AudioWriter {
public:
    static std::unique_ptr<AudioWriter> create(int descriptor, const std::string& name, size_t channels, double rate,
                                               uint64_t frames, std::string& error);
    // The size of that file as a WAV (an RF64 file is a few dozen bytes more).
    static uint64_t fileBytes(size_t channels, uint64_t frames);
    virtual ~AudioWriter() = default;
    virtual bool write(const float* interleaved, size_t frames, std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

}  // namespace levelscope::host
