#include "host/run/audio_stream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/format.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace levelscope::host {

namespace {

enum class Sample { Unsigned8, Signed, Float };

constexpr size_t kMostChannels = 1024;

struct Layout {
    size_t channels = 0;
    double rate = 0.0;
    int bits = 0;  // per sample as stored
    Sample kind = Sample::Signed;
    bool bigEndian = false;
    uint64_t frames = 0;
    size_t frameBytes() const { return channels * static_cast<size_t>(bits / 8); }
};

uint64_t littleEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t bigEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// An 80-bit extended float, as AIFF gives its rate.
double extendedFloat(const unsigned char* p) {
    const int exponent = static_cast<int>(bigEndian(p, 2) & 0x7FFF);
    const uint64_t mantissa = bigEndian(p + 2, 8);
    if (exponent == 0 && mantissa == 0) return 0.0;
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -value : value;
}

class Reader {
public:
    Reader(std::FILE* stream, std::string name) : stream_(stream), name_(std::move(name)) {}
    bool read(void* into, size_t n) {
        if (n == 0) return true;
        const size_t got = std::fread(into, 1, n, stream_);
        consumed_ += got;
        return got == n;
    }
    // Steps over n bytes by reading them, which any stream allows.
    bool skip(uint64_t n) {
        unsigned char scratch[4096];
        while (n > 0) {
            const size_t step = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
            if (!read(scratch, step)) return false;
            n -= step;
        }
        return true;
    }
    uint64_t consumed() const { return consumed_; }

private:
    std::FILE* stream_;
    std::string name_;
    uint64_t consumed_ = 0;
};

class StreamSource : public AudioSource {
public:
    StreamSource(std::FILE* stream, bool owns, std::string name, Layout layout, std::string format)
        : stream_(stream), owns_(owns), name_(std::move(name)), layout_(layout), format_(std::move(format)) {}
    ~StreamSource() override {
        if (owns_) std::fclose(stream_);
    }
    size_t channels() const override { return layout_.channels; }
    double rate() const override { return layout_.rate; }
    uint64_t frames() const override { return layout_.frames; }
    std::string description() const override {
        return name_ + " (" + format_ + ", " + std::to_string(layout_.channels) +
               (layout_.channels == 1 ? " channel, " : " channels, ") + format("%g", layout_.rate) + " Hz)";
    }
    std::string warning() const override { return warning_; }
    void setWarning(std::string text) { warning_ = std::move(text); }

    bool read(size_t n, std::vector<std::vector<float>>& into, std::string& error) override {
        const size_t c = layout_.channels, bytes = static_cast<size_t>(layout_.bits / 8);
        raw_.resize(n * layout_.frameBytes());
        if (std::fread(raw_.data(), 1, raw_.size(), stream_) != raw_.size()) {
            error = "cannot read '" + name_ + "': " +
                    (std::ferror(stream_) ? std::string(std::strerror(errno))
                                          : "it ended before the frames its header promised");
            return false;
        }
        into.resize(c);
        for (auto& channel : into)
            if (channel.size() < n) channel.resize(n);
        const unsigned char* p = raw_.data();
        for (size_t i = 0; i < n; ++i)
            for (size_t ch = 0; ch < c; ++ch, p += bytes) into[ch][i] = sample(p);
        return true;
    }

private:
    float sample(const unsigned char* p) const {
        const int bytes = layout_.bits / 8;
        const uint64_t raw = layout_.bigEndian ? bigEndian(p, bytes) : littleEndian(p, bytes);
        switch (layout_.kind) {
            case Sample::Unsigned8: return static_cast<float>(static_cast<int>(raw) - 128) * (1.0f / 128.0f);
            case Sample::Float:
                if (bytes == 4) {
                    const uint32_t b = static_cast<uint32_t>(raw);
                    float f;
                    std::memcpy(&f, &b, 4);
                    return f;
                } else {
                    double d;
                    std::memcpy(&d, &raw, 8);
                    return static_cast<float>(d);
                }
            case Sample::Signed: {
                // Sign-extend from the stored width; the scale is a power of
                // two, so one rounding, to float, as libsndfile does.
                const int shift = 64 - layout_.bits;
                const int64_t v = static_cast<int64_t>(raw << shift) >> shift;
                return static_cast<float>(v) * std::ldexp(1.0f, 1 - layout_.bits);
            }
        }
        return 0.0f;
    }

    std::FILE* stream_;
    bool owns_;
    std::string name_;
    Layout layout_;
    std::string format_;
    std::string warning_;
    std::vector<unsigned char> raw_;
};

bool fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

// The fmt chunk's body into layout.
bool wavFormat(const std::vector<unsigned char>& fmt, Layout& layout, std::string& label, const std::string& name,
               std::string& error) {
    if (fmt.size() < 16) return fail(error, "'" + name + "' has a WAV format chunk too short to read");
    uint64_t tag = littleEndian(&fmt[0], 2);
    layout.channels = static_cast<size_t>(littleEndian(&fmt[2], 2));
    layout.rate = static_cast<double>(littleEndian(&fmt[4], 4));
    layout.bits = static_cast<int>(littleEndian(&fmt[14], 2));
    label = "WAV";
    if (tag == 0xFFFE) {
        // WAVE_FORMAT_EXTENSIBLE: the real tag heads the sub-format GUID.
        static const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (fmt.size() < 40 || std::memcmp(&fmt[26], tail, sizeof tail) != 0)
            return fail(error, "'" + name + "' is a WAVE_FORMAT_EXTENSIBLE file of a sub-format this host does not read");
        tag = littleEndian(&fmt[24], 2);
        label = "WAV, extensible";
    }
    if (tag == 1) {
        // Samples take whole bytes; fewer bits (12, 20) sit in the high ones.
        const int stated = layout.bits;
        layout.bits = (layout.bits + 7) / 8 * 8;
        if (layout.bits < 8 || layout.bits > 32)
            return fail(error, "'" + name + "' holds " + std::to_string(stated) +
                                   "-bit PCM; this host reads 8 to 32 bits");
        layout.kind = layout.bits == 8 ? Sample::Unsigned8 : Sample::Signed;
        label += format(" %d-bit PCM", layout.bits);
    } else if (tag == 3) {
        if (layout.bits != 32 && layout.bits != 64)
            return fail(error, "'" + name + "' holds " + std::to_string(layout.bits) + "-bit floats; this host reads 32 and 64");
        layout.kind = Sample::Float;
        label += format(" %d-bit float", layout.bits);
    } else {
        return fail(error, "'" + name + "' is a WAV of compression format " + std::to_string(tag) +
                               "; this host reads PCM and float WAV");
    }
    return true;
}

bool readRiff(Reader& in, bool rf64, Layout& layout, std::string& label, uint64_t& dataBytes, const std::string& name,
              std::string& error) {
    unsigned char wave[4];
    if (!in.read(wave, 4) || std::memcmp(wave, "WAVE", 4) != 0)
        return fail(error, "'" + name + "' is a RIFF file but no WAV");
    bool haveFormat = false;
    uint64_t ds64Data = 0;
    for (;;) {
        unsigned char head[8];
        if (!in.read(head, 8)) return fail(error, "'" + name + "' ends before its audio data");
        const std::string id(reinterpret_cast<char*>(head), 4);
        uint64_t size = littleEndian(head + 4, 4);
        if (id == "data") {
            if (!haveFormat) return fail(error, "'" + name + "' has its audio data before its format chunk");
            if (rf64 && size == 0xFFFFFFFFu) size = ds64Data;
            dataBytes = size;
            return true;
        }
        std::vector<unsigned char> body(static_cast<size_t>(std::min<uint64_t>(size, 1 << 16)));
        if (!in.read(body.data(), body.size()) || !in.skip(size - body.size() + (size & 1)))
            return fail(error, "'" + name + "' ends inside its '" + id + "' chunk");
        if (id == "ds64" && body.size() >= 16) ds64Data = littleEndian(&body[8], 8);
        if (id == "fmt ") {
            if (!wavFormat(body, layout, label, name, error)) return false;
            haveFormat = true;
        }
    }
}

bool aiffCompression(const std::string& id, Layout& layout, std::string& label, const std::string& name,
                     std::string& error) {
    if (id == "NONE" || id == "twos") return true;
    if (id == "sowt") {
        layout.bigEndian = false;
        label += ", little-endian";
        return true;
    }
    if (id == "fl32" || id == "FL32" || id == "fl64" || id == "FL64") {
        layout.kind = Sample::Float;
        layout.bits = id[2] == '3' ? 32 : 64;
        return true;
    }
    return fail(error, "'" + name + "' is AIFF-C compressed as '" + id + "'; this host reads uncompressed and float AIFF");
}

bool readAiff(Reader& in, Layout& layout, std::string& label, uint64_t& dataBytes, const std::string& name,
              std::string& error) {
    unsigned char type[4];
    if (!in.read(type, 4)) return fail(error, "'" + name + "' ends in its header");
    const bool aifc = std::memcmp(type, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(type, "AIFF", 4) != 0) return fail(error, "'" + name + "' is an IFF file but no AIFF");
    label = aifc ? "AIFF-C" : "AIFF";
    layout.bigEndian = true;
    bool haveCommon = false;
    for (;;) {
        unsigned char head[8];
        if (!in.read(head, 8)) return fail(error, "'" + name + "' ends before its sound data");
        const std::string id(reinterpret_cast<char*>(head), 4);
        const uint64_t size = bigEndian(head + 4, 4);
        if (id == "SSND") {
            if (!haveCommon)
                return fail(error, "'" + name + "' has its sound data before its COMM chunk, which needs a seekable file");
            unsigned char offsets[8];
            if (size < 8 || !in.read(offsets, 8)) return fail(error, "'" + name + "' has a sound data chunk too short to read");
            const uint64_t offset = bigEndian(offsets, 4);
            if (!in.skip(offset)) return fail(error, "'" + name + "' ends inside its sound data");
            dataBytes = size - 8 - std::min(offset, size - 8);
            return true;
        }
        std::vector<unsigned char> body(static_cast<size_t>(std::min<uint64_t>(size, 1 << 16)));
        if (!in.read(body.data(), body.size()) || !in.skip(size - body.size() + (size & 1)))
            return fail(error, "'" + name + "' ends inside its '" + id + "' chunk");
        if (id == "COMM") {
            if (body.size() < 18) return fail(error, "'" + name + "' has a COMM chunk too short to read");
            layout.channels = static_cast<size_t>(bigEndian(&body[0], 2));
            layout.frames = bigEndian(&body[2], 4);
            layout.bits = static_cast<int>(bigEndian(&body[6], 2));
            layout.rate = extendedFloat(&body[8]);
            layout.kind = Sample::Signed;
            // Samples take whole bytes; fewer bits sit in the high ones.
            layout.bits = (layout.bits + 7) / 8 * 8;
            if (aifc) {
                if (body.size() < 22) return fail(error, "'" + name + "' has an AIFF-C COMM chunk too short to read");
                if (!aiffCompression(std::string(reinterpret_cast<char*>(&body[18]), 4), layout, label, name, error))
                    return false;
            }
            if (layout.kind == Sample::Signed && (layout.bits < 8 || layout.bits > 32))
                return fail(error, "'" + name + "' holds " + std::to_string(layout.bits) +
                                       "-bit samples; this host reads 8 to 32 bits");
            label += layout.kind == Sample::Float ? format(" %d-bit float", layout.bits) : format(" %d-bit PCM", layout.bits);
            haveCommon = true;
        }
    }
}

}  // namespace

std::unique_ptr<AudioSource> openAudioStream(std::FILE* stream, bool owns, int64_t available, const std::string& name,
                                             std::string& error) {
    auto close = [&] {
        if (owns) std::fclose(stream);
        return nullptr;
    };
    Reader in(stream, name);
    unsigned char head[8];
    if (!in.read(head, 8)) {
        error = in.consumed() == 0 ? "'" + name + "' is empty (0 bytes)" : "'" + name + "' is too short to be audio";
        return close();
    }
    Layout layout;
    std::string formatName;
    uint64_t dataBytes = 0;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0, rf64 = std::memcmp(head, "RF64", 4) == 0;
    bool ok = false;
    if (riff || rf64) {
        ok = readRiff(in, rf64, layout, formatName, dataBytes, name, error);
        if (rf64) formatName = "RF64" + formatName.substr(3);
    } else if (std::memcmp(head, "FORM", 4) == 0) {
        ok = readAiff(in, layout, formatName, dataBytes, name, error);
    } else {
        error = "cannot read '" + name + "' as audio: this host reads " + std::string(kStreamFormats) +
                (available < 0 ? " from a pipe; for other formats give it a seekable file" : "");
    }
    if (!ok) return close();
    if (layout.channels == 0 || !(layout.rate >= 1.0) || layout.rate > 1e7 || layout.frameBytes() == 0) {
        error = "'" + name + "' has a header without channels or a rate";
        return close();
    }
    // An instance per channel, and a block of every channel in memory: as
    // libsndfile, no more than 1024.
    if (layout.channels > kMostChannels) {
        error = "'" + name + "' has " + std::to_string(layout.channels) + " channels; this host meters at most " +
                std::to_string(kMostChannels);
        return close();
    }
    const uint64_t frameBytes = layout.frameBytes();
    // A streaming writer that could not go back to fill in the size leaves 0
    // or all ones there; a file's own length says it then.
    const bool sizeUnknown = !riff && !rf64 ? false : (dataBytes == 0 || dataBytes == 0xFFFFFFFFu);
    const bool aiffUnknown = !riff && !rf64 && layout.frames == 0;
    uint64_t frames = (riff || rf64) ? dataBytes / frameBytes : layout.frames;
    std::string warning;
    if (available >= 0) {
        const uint64_t there = static_cast<uint64_t>(available) > in.consumed()
                                   ? (static_cast<uint64_t>(available) - in.consumed()) / frameBytes
                                   : 0;
        if (sizeUnknown || aiffUnknown) {
            frames = there;
        } else if (there < frames) {
            frames = there;
            warning = "'" + name + "' holds less audio than its header promises: metering the " +
                      std::to_string(frames) + " frames (" + format("%.3f", static_cast<double>(frames) / layout.rate) +
                      " s) it has";
        }
    } else if (sizeUnknown || aiffUnknown) {
        error = "'" + name + "' does not say how long its audio is (a writer streaming to a pipe leaves the size "
                "open); give it as a seekable file";
        return close();
    }
    if (frames == 0) {
        error = "'" + name + "' holds no audio frames";
        return close();
    }
    layout.frames = frames;
    auto source = std::make_unique<StreamSource>(stream, owns, name, layout, formatName);
    source->setWarning(warning);
    return source;
}

std::unique_ptr<AudioSource> openAudioPath(const std::string& path, std::string& error) {
    if (path == "-") {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return openAudioStream(stdin, false, -1, "standard input", error);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    int64_t available = -1;
#if defined(_WIN32)
    struct _stati64 status{};
    if (_fstati64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG) available = status.st_size;
    if (status.st_mode & _S_IFDIR) {
#else
    struct stat status{};
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) available = status.st_size;
    if (S_ISDIR(status.st_mode)) {
#endif
        std::fclose(file);
        error = "cannot read '" + path + "': it is a directory";
        return nullptr;
    }
    return openAudioStream(file, true, available, path, error);
}

namespace {

class WavStreamWriter : public AudioWriter {
public:
    WavStreamWriter(int descriptor, std::string name, size_t channels)
        : descriptor_(descriptor), name_(std::move(name)), channels_(channels) {}
    bool put(const void* data, size_t n, std::string& error) {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
#if defined(_WIN32)
            const int wrote = ::_write(descriptor_, p, static_cast<unsigned>(std::min<size_t>(n, 1 << 30)));
#else
            const ssize_t wrote = ::write(descriptor_, p, n);
#endif
            if (wrote < 0) {
                if (errno == EINTR) continue;
                error = "cannot write '" + name_ + "': " + std::strerror(errno);
                return false;
            }
            p += wrote;
            n -= static_cast<size_t>(wrote);
        }
        return true;
    }
    bool write(const float* interleaved, size_t frames, std::string& error) override {
        // Little-endian floats: the machines this host runs on store them so.
        return put(interleaved, frames * channels_ * sizeof(float), error);
    }
    bool finish(std::string&) override { return true; }

private:
    int descriptor_;
    std::string name_;
    size_t channels_;
};

void le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// RIFF/RF64 header, ds64 (RF64 only) or JUNK in its place, fmt, fact, data.
constexpr uint64_t kHeaderBytes = 12 + 36 + (8 + 40) + 12 + 8;
constexpr uint64_t kLargestWav = 0xFFFFFFFFu;

}  // namespace

uint64_t wavStreamBytes(size_t channels, uint64_t frames) { return kHeaderBytes + frames * channels * sizeof(float); }

std::unique_ptr<AudioWriter> createWavStreamWriter(int descriptor, const std::string& name, size_t channels,
                                                   double rate, uint64_t frames, std::string& error) {
    const uint64_t dataBytes = frames * channels * sizeof(float);
    const uint64_t fileBytes = wavStreamBytes(channels, frames);
    const bool rf64 = fileBytes > kLargestWav;
    // The format calls for the extensible form beyond two channels.
    const bool extensible = channels > 2;
    const uint32_t sampleRate = static_cast<uint32_t>(std::max(1.0, std::floor(rate + 0.5)));
    std::string fmt;
    le(fmt, extensible ? 0xFFFE : 3, 2);
    le(fmt, channels, 2);
    le(fmt, sampleRate, 4);
    le(fmt, uint64_t{sampleRate} * channels * 4, 4);
    le(fmt, channels * 4, 2);
    le(fmt, 32, 2);
    le(fmt, 22, 2);  // the extension's size; 22 bytes follow in both forms, zeros in the plain one
    if (extensible) {
        le(fmt, 32, 2);  // valid bits
        le(fmt, 0, 4);   // no speaker positions claimed
        le(fmt, 3, 2);   // IEEE float, at the head of the sub-format GUID
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    } else {
        fmt += std::string(22, '\0');
    }
    std::string h = rf64 ? "RF64" : "RIFF";
    le(h, rf64 ? kLargestWav : fileBytes - 8, 4);
    h += "WAVE";
    // ds64 in an RF64; the same room as JUNK in a WAV, which readers skip.
    h += rf64 ? "ds64" : "JUNK";
    le(h, 28, 4);
    le(h, rf64 ? fileBytes - 8 : 0, 8);
    le(h, rf64 ? dataBytes : 0, 8);
    le(h, rf64 ? frames : 0, 8);
    le(h, 0, 4);
    h += "fmt ";
    le(h, fmt.size(), 4);
    h += fmt;
    h += "fact";
    le(h, 4, 4);
    le(h, rf64 ? kLargestWav : frames, 4);
    h += "data";
    le(h, rf64 ? kLargestWav : dataBytes, 4);
    auto writer = std::make_unique<WavStreamWriter>(descriptor, name, channels);
    if (!writer->put(h.data(), h.size(), error)) return nullptr;
    return writer;
}

}  // namespace levelscope::host
