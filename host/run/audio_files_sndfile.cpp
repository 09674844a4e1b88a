// Audio files through libsndfile: whatever it reads (WAV, FLAC, AIFF and
// more, any rate, any channel count), delivered as float.
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/run/audio_io.h"

namespace levelscope::host {

bool audioFilesSupported() { return true; }

namespace {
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
            error = "cannot read '" + path_ + "': " + sf_strerror(file_);
            return false;
        }
        into.resize(c);
        for (size_t ch = 0; ch < c; ++ch) {
            if (into[ch].size() < n) into[ch].resize(n);
            for (size_t i = 0; i < n; ++i) into[ch][i] = interleaved_[i * c + ch];
        }
        return true;
    }

private:
    SNDFILE* file_;
    SF_INFO info_;
    std::string path_;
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
}  // namespace

std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error) {
    // libsndfile's own message for a missing file is vague; say it plainly.
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "cannot read '" + path + "': it is a directory";
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = "cannot read '" + path + "' as audio: " + sf_strerror(nullptr);
        return nullptr;
    }
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        error = "'" + path + "' holds no audio frames";
        return nullptr;
    }
    return std::make_unique<SndfileSource>(file, info, path);
}

std::unique_ptr<AudioWriter> AudioWriter::create(const std::string& path, size_t channels, double rate,
                                                 std::string& error) {
    SF_INFO info{};
    info.channels = static_cast<int>(channels);
    info.samplerate = static_cast<int>(rate + 0.5);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (info.samplerate < 1) info.samplerate = 1;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<SndfileWriter>(file, path);
}

}  // namespace levelscope::host
