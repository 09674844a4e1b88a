/*
 * Builds the bytes of WAV, extensible WAV, RF64, AIFF and AIFC files in memory from interleaved
 * float samples. audioFileBytes first encodes the samples according to the layout's Encoding, its
 * width, integer or float form and byte order, then wraps them in a RIFF-style or FORM container
 * with the matching header chunks. storedSample gives the value a correct reader should return for
 * a sample after the same quantisation, so a test can compare what it reads against it.
 */
#include "audio_file_bytes.h"

#include <cmath>
#include <cstring>

namespace levelscope::testing {

namespace {

// le writes the low bytes of value least significant first, be most significant first; a negative
// integer cast to uint64 comes out as its two's-complement pattern.
void le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void be(std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Scales by 2^(bits-1), rounds to nearest and clamps to [-2^(bits-1), 2^(bits-1)-1]: at 16 bits
// 1.0 gives 32768, clamped to 32767, and -1.0 gives -32768.
int64_t quantise(float sample, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double v = std::nearbyint(static_cast<double>(sample) * scale);
    return static_cast<int64_t>(std::fmax(-scale, std::fmin(scale - 1.0, v)));
}

// The 80-bit extended float of an AIFF's rate.
void extended(std::string& out, uint32_t rate) {
    // Shifts the rate up until its top bit is set, the explicit integer bit of the 80-bit format;
    // 44100 needs 48 shifts, so the biased exponent is 16383 + 63 - 48 = 16398.
    int exponent = 0;
    uint64_t mantissa = rate;
    while (!(mantissa & (uint64_t{1} << 63))) {
        mantissa <<= 1;
        ++exponent;
    }
    be(out, static_cast<uint64_t>(16383 + 63 - exponent), 2);
    be(out, mantissa, 8);
}

struct Encoding {
    int bits;
    bool isFloat;
    bool bigEndian;
};

Encoding encodingOf(AudioLayout layout) {
    switch (layout) {
        case AudioLayout::WavPcm8: return {8, false, false};
        case AudioLayout::WavPcm16:
        case AudioLayout::WavExtensiblePcm16:
        // Swapped AIFC carries little-endian 16-bit data, so it shares the WAV PCM encoding.
        case AudioLayout::AifcPcm16Swapped: return {16, false, false};
        case AudioLayout::WavPcm24: return {24, false, false};
        case AudioLayout::WavPcm32: return {32, false, false};
        case AudioLayout::WavFloat32:
        case AudioLayout::WavExtensibleFloat32:
        case AudioLayout::Rf64Float32: return {32, true, false};
        case AudioLayout::WavFloat64: return {64, true, false};
        case AudioLayout::AiffPcm16: return {16, false, true};
        case AudioLayout::AiffPcm24: return {24, false, true};
        case AudioLayout::AifcFloat32: return {32, true, true};
    }
    // Reached only for a value outside the enumerators.
    return {16, false, false};
}

std::string samples(AudioLayout layout, const std::vector<float>& interleaved) {
    const Encoding e = encodingOf(layout);
    std::string out;
    for (float s : interleaved) {
        uint64_t bits = 0;
        // 32-bit float data is the float's own bit pattern; 64-bit data is the sample widened to
        // double, which is exact.
        if (e.isFloat && e.bits == 32) {
            uint32_t b;
            std::memcpy(&b, &s, 4);
            bits = b;
        } else if (e.isFloat) {
            const double d = s;
            std::memcpy(&bits, &d, 8);
        } else if (e.bits == 8) {
            // 8-bit data is unsigned with 128 as zero: -1.0 gives 0 and 0.0 gives 128.
            bits = static_cast<uint64_t>(quantise(s, 8) + 128);
        } else {
            bits = static_cast<uint64_t>(quantise(s, e.bits));
        }
        if (e.bigEndian) be(out, bits, e.bits / 8);
        else le(out, bits, e.bits / 8);
    }
    return out;
}

std::string wav(AudioLayout layout, size_t channels, uint32_t rate, const std::string& data, size_t frames) {
    const Encoding e = encodingOf(layout);
    const bool extensible = layout == AudioLayout::WavExtensiblePcm16 || layout == AudioLayout::WavExtensibleFloat32;
    const bool rf64 = layout == AudioLayout::Rf64Float32;
    // Bytes per frame: two channels at 24 bits give 6.
    const uint16_t blockAlign = static_cast<uint16_t>(channels * static_cast<size_t>(e.bits) / 8);
    std::string fmt;
    // 0xFFFE marks the extensible form; otherwise 3 is float and 1 integer PCM.
    le(fmt, extensible ? 0xFFFE : e.isFloat ? 3 : 1, 2);
    le(fmt, channels, 2);
    le(fmt, rate, 4);
    le(fmt, uint64_t{rate} * blockAlign, 4);
    le(fmt, blockAlign, 2);
    le(fmt, static_cast<uint64_t>(e.bits), 2);
    if (extensible) {
        // The 22 extension bytes: valid bits, channel mask (3 for stereo, 0 otherwise) and the
        // sub-format.
        le(fmt, 22, 2);
        le(fmt, static_cast<uint64_t>(e.bits), 2);  // valid bits
        le(fmt, channels == 2 ? 3 : 0, 4);          // channel mask
        // The sub-format GUID: the format tag in the first two bytes, then
        // the fixed tail every such GUID shares.
        le(fmt, e.isFloat ? 3 : 1, 2);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string body = "WAVE";
    if (rf64) {
        std::string ds64;
        // ds64 carries the 64-bit sizes and the frame count, because the RIFF and data size fields
        // below hold 0xFFFFFFFF.
        le(ds64, 4 + 36 + 8 + 8 + fmt.size() + 8 + data.size(), 8);  // RIFF size
        le(ds64, data.size(), 8);
        le(ds64, frames, 8);
        le(ds64, 0, 4);  // no table
        body += "ds64";
        le(body, ds64.size(), 4);
        body += ds64;
    }
    body += "fmt ";
    le(body, fmt.size(), 4);
    body += fmt;
    // A chunk a reader must step over.
    body += "LIST";
    le(body, 4, 4);
    body += "INFO";
    body += "data";
    le(body, rf64 ? 0xFFFFFFFFu : data.size(), 4);
    body += data;
    // The pad byte after odd-sized data keeps later chunks at even offsets; it enters the RIFF
    // size but not the data chunk's size.
    if (data.size() % 2) body.push_back('\0');
    std::string file = rf64 ? "RF64" : "RIFF";
    le(file, rf64 ? 0xFFFFFFFFu : body.size(), 4);
    return file + body;
}

std::string aiff(AudioLayout layout, size_t channels, uint32_t rate, const std::string& data, size_t frames) {
    const Encoding e = encodingOf(layout);
    const bool aifc = layout == AudioLayout::AifcFloat32 || layout == AudioLayout::AifcPcm16Swapped;
    std::string comm;
    be(comm, channels, 2);
    // COMM holds channels, frame count, bits per sample and the rate as an 80-bit float.
    be(comm, frames, 4);
    be(comm, static_cast<uint64_t>(e.bits), 2);
    extended(comm, rate);
    if (aifc) {
        // The empty name is a zero length byte plus one pad byte, keeping the string at an even
        // length.
        comm += layout == AudioLayout::AifcFloat32 ? "fl32" : "sowt";
        comm += std::string("\x00", 1);  // an empty Pascal string, padded
        comm += std::string("\x00", 1);
    }
    std::string body = aifc ? "AIFC" : "AIFF";
    if (aifc) {
        // AIFC files carry an FVER chunk before COMM.
        body += "FVER";
        be(body, 4, 4);
        be(body, 0xA2805140u, 4);
    }
    body += "COMM";
    be(body, comm.size(), 4);
    body += comm;
    body += "SSND";
    // The size also counts the offset and block-size words written before the data.
    be(body, data.size() + 8, 4);
    be(body, 0, 4);  // offset
    be(body, 0, 4);  // block size
    body += data;
    if (data.size() % 2) body.push_back('\0');
    std::string file = "FORM";
    // FORM's size covers everything after it, the pad byte included.
    be(file, body.size(), 4);
    return file + body;
}

}  // namespace

std::string audioFileBytes(AudioLayout layout, size_t channels, uint32_t rate, const std::vector<float>& interleaved) {
    const std::string data = samples(layout, interleaved);
    // frames counts whole frames only; an incomplete trailing frame is still encoded into the
    // data.
    const size_t frames = interleaved.size() / channels;
    switch (layout) {
        case AudioLayout::AiffPcm16:
        case AudioLayout::AiffPcm24:
        case AudioLayout::AifcFloat32:
        case AudioLayout::AifcPcm16Swapped: return aiff(layout, channels, rate, data, frames);
        default: return wav(layout, channels, rate, data, frames);
    }
}

float storedSample(AudioLayout layout, float sample) {
    const Encoding e = encodingOf(layout);
    // Float layouts keep the sample; integer layouts return the quantised value over 2^(bits-1),
    // so 1.0 at 16 bits reads back as 32767/32768.
    if (e.isFloat) return sample;
    return static_cast<float>(static_cast<double>(quantise(sample, e.bits)) / std::ldexp(1.0, e.bits - 1));
}

}  // namespace levelscope::testing
