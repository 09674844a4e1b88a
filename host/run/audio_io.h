// Where `run` gets its audio and where it writes the meter's: the built-in
// signal, and audio files through libsndfile when the host is built with it.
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

// Whether this build reads and writes audio files.
bool audioFilesSupported();

// Null with a one-line reason when the file is missing, unreadable, no
// audio, or empty.
std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error);

// 32-bit float WAV, one channel per column.
class AudioWriter {
public:
    static std::unique_ptr<AudioWriter> create(const std::string& path, size_t channels, double rate,
                                               std::string& error);
    virtual ~AudioWriter() = default;
    virtual bool write(const float* interleaved, size_t frames, std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

}  // namespace levelscope::host
