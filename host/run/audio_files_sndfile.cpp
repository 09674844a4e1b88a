// Audio files through libsndfile: whatever it reads (WAV, FLAC, AIFF and
// more, any rate, any channel count), delivered as float.
#include <sndfile.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/run/audio_io.h"
#include "host/run/audio_stream.h"
#include "support/format.h"

namespace levelscope::host {

std::string audioFilesRead() {
    return "WAV (also RF64), AIFF, FLAC, Ogg, CAF and\nthe other formats of libsndfile; from a pipe\nor - (standard input) WAV and AIFF";
}

namespace {

// The RIFF header, the format, fact and data chunks' headers and the peak
// chunk's fixed part, as libsndfile writes them for float samples; the peak
// chunk adds 8 bytes per channel.
constexpr uint64_t kWavHeaderBytes = 72;
// A WAV counts its bytes in 32 bits.
constexpr uint64_t kLargestWav = 0xFFFFFFFFu;

class SndfileSource : public AudioSource {
public:
    SndfileSource(SNDFILE* file, const SF_INFO& info, std::string path)
        : file_(file), info_(info), path_(std::move(path)) {}
    ~SndfileSource() override { sf_close(file_); }
    size_t channels() const override { return static_cast<size_t>(info_.channels); }
    double rate() const override { return info_.samplerate; }
    uint64_t frames() const override { return static_cast<uint64_t>(info_.frames); }
    std::string description() const override {
        SF_FORMAT_INFO format{};
        format.format = info_.format & SF_FORMAT_TYPEMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format);
        return path_ + " (" + (format.name != nullptr ? format.name : "audio") + ", " +
               std::to_string(info_.channels) + (info_.channels == 1 ? " channel, " : " channels, ") +
               std::to_string(info_.samplerate) + " Hz)";
    }
    bool read(size_t n, std::vector<std::vector<float>>& into, std::string& error) override {
        const size_t c = channels();
        interleaved_.resize(n * c);
        const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(n));
        if (got < 0 || static_cast<size_t>(got) < n) {
            error = "cannot read '" + path_ + "': " +
                    (sf_error(file_) != SF_ERR_NO_ERROR ? sf_strerror(file_)
                                                        : "it ended before the frames it held when opened");
            return false;
        }
        into.resize(c);
        for (size_t ch = 0; ch < c; ++ch) {
            if (into[ch].size() < n) into[ch].resize(n);
            for (size_t i = 0; i < n; ++i) into[ch][i] = interleaved_[i * c + ch];
        }
        return true;
    }
    std::string warning() const override { return warning_; }
    void setWarning(std::string text) { warning_ = std::move(text); }

private:
    SNDFILE* file_;
    SF_INFO info_;
    std::string path_;
    std::string warning_;
    std::vector<float> interleaved_;
};

class SndfileWriter : public AudioWriter {
public:
    SndfileWriter(SNDFILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    ~SndfileWriter() override {
        if (file_ != nullptr) sf_close(file_);
    }
    bool write(const float* interleaved, size_t frames, std::string& error) override {
        if (sf_writef_float(file_, interleaved, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
            error = "cannot write '" + path_ + "': " + sf_strerror(file_);
            return false;
        }
        return true;
    }
    bool finish(std::string& error) override {
        const int result = sf_close(file_);
        file_ = nullptr;
        if (result != 0) {
            error = "cannot finish '" + path_ + "': " + sf_error_number(result);
            return false;
        }
        return true;
    }

private:
    SNDFILE* file_;
    std::string path_;
};

// Whether libsndfile found a length in the header larger than the file
// holds: it notes "LENGTH (should be SMALLER)" in its log and goes by the
// file.
bool headerPromisesMore(SNDFILE* file) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string text(log.data());
    const std::string marker = "(should be ";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        size_t start = at;
        while (start > 0 && text[start - 1] == ' ') --start;
        size_t digits = start;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
        if (digits == start) continue;
        const long long stated = std::strtoll(text.c_str() + digits, nullptr, 10);
        const long long actual = std::strtoll(text.c_str() + at + marker.size(), nullptr, 10);
        if (stated > actual) return true;
    }
    return false;
}

// Whether the last frame the header counts can be read; a cut compressed
// file (FLAC, Ogg) keeps the count of the whole in its header.
bool lastFrameReadable(SNDFILE* file, const SF_INFO& info) {
    std::vector<float> frame(static_cast<size_t>(info.channels));
    return sf_seek(file, info.frames - 1, SEEK_SET) == info.frames - 1 && sf_readf_float(file, frame.data(), 1) == 1;
}

// From the start of a freshly opened file to where its frames end.
sf_count_t countFrames(SNDFILE* file, const SF_INFO& info) {
    std::vector<float> chunk(4096 * static_cast<size_t>(info.channels));
    sf_count_t count = 0;
    for (sf_count_t got = 0; (got = sf_readf_float(file, chunk.data(), 4096)) > 0;) count += got;
    return count;
}
}  // namespace

std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error) {
    // libsndfile's own message for a missing file is vague; say it plainly.
    struct stat status{};
    // A pipe cannot be read twice or sought: our own reader takes it from
    // start to end, in the formats that allow that.
    if (path == "-" || (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)))
        return openAudioPath(path, error);
    if (stat(path.c_str(), &status) != 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "cannot read '" + path + "': it is a directory";
        return nullptr;
    }
    if (S_ISREG(status.st_mode) && status.st_size == 0) {
        error = "'" + path + "' is empty (0 bytes)";
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* file = nullptr;
    // A decoder that failed to seek, or has read to the end, starts afresh.
    auto reopen = [&] {
        if (file != nullptr) sf_close(file);
        info = SF_INFO{};
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) error = "cannot read '" + path + "' as audio: " + sf_strerror(nullptr);
        return file != nullptr;
    };
    if (!reopen()) return nullptr;
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        error = "'" + path + "' holds no audio frames";
        return nullptr;
    }
    bool shorter = headerPromisesMore(file);
    sf_count_t frames = info.frames;
    if (!lastFrameReadable(file, info)) {
        if (!reopen()) return nullptr;
        frames = countFrames(file, info);
        shorter = true;
        if (!reopen()) return nullptr;
    } else if (sf_seek(file, 0, SEEK_SET) != 0 && !reopen()) {
        return nullptr;
    }
    info.frames = frames;
    if (frames <= 0) {
        sf_close(file);
        error = "'" + path + "' holds no audio frames, though its header promises some";
        return nullptr;
    }
    auto source = std::make_unique<SndfileSource>(file, info, path);
    if (shorter)
        source->setWarning("'" + path + "' holds less audio than its header promises: metering the " +
                           std::to_string(info.frames) + " frames (" +
                           format("%.3f", static_cast<double>(info.frames) / info.samplerate) + " s) it has");
    return source;
}

std::unique_ptr<AudioWriter> AudioWriter::create(int descriptor, const std::string& name, size_t channels,
                                                 double rate, uint64_t frames, std::string& error) {
    SF_INFO info{};
    info.channels = static_cast<int>(channels);
    info.samplerate = static_cast<int>(rate + 0.5);
    const bool large = fileBytes(channels, frames) > kLargestWav;
    // Beyond two channels the format calls for WAVE_FORMAT_EXTENSIBLE.
    info.format = (large ? SF_FORMAT_RF64 : channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
    if (info.samplerate < 1) info.samplerate = 1;
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        error = "cannot write '" + name + "': " + sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<SndfileWriter>(file, name);
}

uint64_t AudioWriter::fileBytes(size_t channels, uint64_t frames) {
    // The extensible format chunk is 24 bytes longer.
    return kWavHeaderBytes + (channels > 2 ? 24 : 0) + 8 * channels + frames * channels * sizeof(float);
}

}  // namespace levelscope::host
