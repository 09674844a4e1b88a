// The run's audio (run/audio_io): the built-in signal, and the WAV writer's
// choice of RIFF or RF64.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/run/audio_io.h"
#include "support/bits.h"

namespace levelscope::host {
namespace {

// At 48000 Hz the built-in signal is 456000 mono frames, 9.5 s. Each segment spans lround(seconds
// × rate) frames from where the last one ended. Its largest magnitude must equal
// amplitudeOf(peakDbfs) exactly for a tone, and 0 for a silence.
TEST(BuiltinSignal, BurstsAtTheirLevelsBetweenSilences) {
    std::unique_ptr<AudioSource> s = makeBuiltinSignal(48000.0);
    ASSERT_EQ(s->frames(), 456000u);
    EXPECT_EQ(s->channels(), 1u);
    std::vector<std::vector<float>> samples;
    std::string error;
    ASSERT_TRUE(s->read(456000, samples, error));
    size_t at = 0;
    for (const SignalSegment& segment : builtinSegments()) {
        const size_t length = static_cast<size_t>(std::lround(segment.seconds * 48000));
        float peak = 0.0f;
        for (size_t i = at; i < at + length; ++i) peak = std::max(peak, std::fabs(samples[0][i]));
        const float expected = segment.tone ? static_cast<float>(amplitudeOf(segment.peakDbfs)) : 0.0f;
        EXPECT_EQ(peak, expected) << "segment at " << at << " peaks on an exact sample";
        at += length;
    }
    // amplitudeOf turns dBFS into a linear amplitude: 10^(-6/20) is about 0.501187, and 0 dBFS is
    // exactly 1.
    EXPECT_FLOAT_EQ(static_cast<float>(amplitudeOf(-6.0)), 0.501187234f);
    EXPECT_EQ(amplitudeOf(0.0), 1.0);
}

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
// The announced frame count decides the header. With one float channel, 2^30 frames are 4 GiB of
// data, past what a 32-bit size holds, while 2^30 - 1000 frames stay under it. 3 × 2^28 frames of
// 4 channels are 12 GiB.
TEST(AudioWriter, AWavTooLargeForThirtyTwoBitSizesIsRf64) {
    struct Row {
        uint64_t frames;  // announced
        size_t channels;
        const char* kind;
    };
    const Row rows[] = {
        {48000, 4, "RIFF"},
        {(uint64_t{1} << 30) - 1000, 1, "RIFF"},  // just within 4 GiB
        {uint64_t{1} << 30, 1, "RF64"},
        {uint64_t{3} << 28, 4, "RF64"},
    };
    for (const Row& row : rows) {
        char name[] = "/tmp/levelscope-wav.XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        std::string error;
        std::unique_ptr<AudioWriter> writer = AudioWriter::create(fd, name, row.channels, 48000, row.frames, error);
        ASSERT_NE(writer, nullptr) << error;
        const std::vector<float> frames(16 * row.channels, 0.5f);
        // Only 16 frames are written, whatever was announced.
        ASSERT_TRUE(writer->write(frames.data(), 16, error)) << error;
        ASSERT_TRUE(writer->finish(error)) << error;
        char head[4] = {};
        // pread takes the first 4 bytes from offset 0, whatever the descriptor's position after
        // finish.
        EXPECT_EQ(pread(fd, head, 4, 0), 4);
        if (std::string(row.kind) == "RIFF") {
            // For a RIFF, the file must end up as fileBytes for the 16 frames actually written.
            EXPECT_EQ(static_cast<uint64_t>(lseek(fd, 0, SEEK_END)), AudioWriter::fileBytes(row.channels, 16))
                << "the size announced for a large WAV";
        }
        // The file is closed and removed before the last check, so a failed expectation leaves no
        // file in /tmp.
        close(fd);
        unlink(name);
        EXPECT_EQ(std::string(head, 4), row.kind) << row.frames << " frames of " << row.channels << " channels";
    }
}
#endif

// Reads of 1, 999, 4096 and 17 frames, 5113 in all, are joined in order. They must equal the first
// 5113 samples of one whole read. Only the first n samples of each piece are taken.
TEST(BuiltinSignal, ReadsTheSameInAnyPieces) {
    std::unique_ptr<AudioSource> whole = makeBuiltinSignal(8000.0), pieces = makeBuiltinSignal(8000.0);
    std::vector<std::vector<float>> a, b;
    std::string error;
    ASSERT_TRUE(whole->read(static_cast<size_t>(whole->frames()), a, error));
    std::vector<float> joined;
    for (size_t n : {1, 999, 4096, 17}) {
        ASSERT_TRUE(pieces->read(n, b, error));
        joined.insert(joined.end(), b[0].begin(), b[0].begin() + static_cast<ptrdiff_t>(n));
    }
    EXPECT_EQ(std::vector<float>(a[0].begin(), a[0].begin() + static_cast<ptrdiff_t>(joined.size())), joined);
}

// The built-in signal is the demo everyone runs first, on any build: it must
// be the same bits everywhere and still a true sine.
TEST(BuiltinSignal, TheSameBitsOnEveryBuildAndWithinAFloatStepOfTheSine) {
    const struct {
        double rate;
        uint64_t hash;
        const char* reason;
    } cases[] = {
        {48000.0, 0x0530231f3ed5c1c5ull, "48 samples per period: zero crossings and peaks on exact samples"},
        {44100.0, 0xd4293748fc0b72b5ull, "a period that is no whole number of samples"},
        {1000.0, 0xb1ffa81cc3553e2dull, "a slow rate, where the tone drops to a quarter of it"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<AudioSource> source = makeBuiltinSignal(c.rate);
        std::vector<std::vector<float>> samples;
        std::string error;
        ASSERT_TRUE(source->read(static_cast<size_t>(source->frames()), samples, error));
        uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the sample bits
        size_t worst = 0;
        uint64_t at = 0;
        // The tone is 1000 Hz, or a quarter of the rate below 4000 Hz. At a rate of 1000 Hz that
        // is 250 Hz, 4 samples per period.
        const double frequency = c.rate >= 4000.0 ? 1000.0 : c.rate / 4.0;
        for (const SignalSegment& segment : builtinSegments()) {
            const uint64_t length = static_cast<uint64_t>(std::llround(segment.seconds * c.rate));
            for (uint64_t i = at; i < at + length; ++i) {
                const float v = samples[0][i];
                const uint32_t bits = bitsOf(v);
                // The bytes are taken by shifting, low byte first, so the hash does not depend on
                // the processor's byte order.
                for (int b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
                // Whole cycles off first, so that the reference's own phase
                // is as exact as the signal's.
                const double cycles = frequency * static_cast<double>(i - at) / c.rate;
                const double sine = segment.tone ? amplitudeOf(segment.peakDbfs) *
                                                       std::sin(2.0 * M_PI * (cycles - std::floor(cycles)))
                                                 : 0.0;
                // The step is the gap from the reference to the next float toward 2.0. A sample
                // further off than that, plus 1e-15 for double rounding, records its index + 1 in
                // worst, so 0 means none.
                const float step = std::fabs(std::nextafter(static_cast<float>(sine), 2.0f) - static_cast<float>(sine));
                if (std::fabs(static_cast<double>(v) - sine) > static_cast<double>(step) + 1e-15) worst = i + 1;
            }
            at += length;
        }
        EXPECT_EQ(worst, 0u) << c.reason << ": sample " << worst - 1 << " is more than a float step off the sine";
        EXPECT_EQ(hash, c.hash) << c.reason << ": 0x" << std::hex << hash;
    }
}

}  // namespace
}  // namespace levelscope::host
