// The audio a user brings: WAV (RF64, WAVE_FORMAT_EXTENSIBLE) and AIFF in
// every build, through libsndfile or our own reader, from files and (POSIX)
// from pipes; the samples the run meters are the ones the file stores. The
// files are written byte by byte (audio_file_bytes.h), so that no reader of
// ours made them. Also the WAV the run writes, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "audio_file_bytes.h"
#include "cli_test_support.h"
#include "host_test_support.h"

namespace levelscope::testing {
namespace {

// The CSV's input columns (after the time), as floats.
std::vector<std::vector<float>> csvInputs(const std::string& path, size_t channels) {
    // Drops the first column, the time, and keeps the next channels columns, the inputs. The meter
    // columns after them are cut off. A CSV with too few columns leaves empty vectors, which the
    // callers' size checks then fail on.
    std::vector<std::vector<float>> columns = readCsvFloats(path);
    columns.erase(columns.begin());
    columns.resize(channels);
    return columns;
}

// A test tone per channel, each a different level, with full-scale
// extremes at the start that every integer layout must keep.
std::vector<float> tones(size_t channels, size_t frames) {
    // Samples are interleaved, with frame i of channel c at i * channels + c. Channel c peaks near
    // 0.9 / (c + 1) at 0.05 * (c + 1) radians per sample, so the second channel reaches about 0.45
    // at twice the first one's frequency. Frames must be at least 2 for the two extremes below.
    std::vector<float> s(channels * frames);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<float>(0.9 / (c + 1) * std::sin(0.05 * static_cast<double>(i) * (c + 1)));
    s[0] = 1.0f;   // clipped to the largest integer
    s[channels] = -1.0f;
    return s;
}

struct Layout {
    AudioLayout layout;
    size_t channels;
    const char* name;
};

// Other tests pick rows by index (1, 7, 8, 9, 11), so reordering the table changes which layouts
// they cover.
const Layout kLayouts[] = {
    {AudioLayout::WavPcm8, 1, "WAV 8-bit unsigned"},
    {AudioLayout::WavPcm16, 2, "WAV 16-bit stereo"},
    {AudioLayout::WavPcm24, 1, "WAV 24-bit"},
    {AudioLayout::WavPcm32, 1, "WAV 32-bit integer"},
    {AudioLayout::WavFloat32, 3, "WAV float, 3 channels"},
    {AudioLayout::WavFloat64, 1, "WAV double"},
    {AudioLayout::WavExtensiblePcm16, 6, "WAVE_FORMAT_EXTENSIBLE PCM, 6 channels"},
    {AudioLayout::WavExtensibleFloat32, 2, "WAVE_FORMAT_EXTENSIBLE float"},
    {AudioLayout::Rf64Float32, 2, "RF64"},
    {AudioLayout::AiffPcm16, 2, "AIFF 16-bit"},
    {AudioLayout::AiffPcm24, 1, "AIFF 24-bit"},
    {AudioLayout::AifcFloat32, 2, "AIFF-C float"},
    {AudioLayout::AifcPcm16Swapped, 1, "AIFF-C sowt"},
};

TEST(AudioInput, EveryLayoutIsMeteredFromTheSamplesItStores) {
    ScratchDirectory dir;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const size_t frames = 3001;  // odd: 8-bit and 24-bit data need a pad byte
        const std::vector<float> samples = tones(l.channels, frames);
        const std::string file = dir / "in.audio";
        writeFile(file, audioFileBytes(l.layout, l.channels, 44100, samples));
        // A tail of 0 keeps the CSV at exactly the file's 3001 frames, as the size check below
        // needs. Blocks of 500 split them into six full blocks and a last block of 1 frame.
        const Finished f = runHost({"run", file, "--tail", "0", "--block", "500", "--csv", dir / "t.csv"});
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err, "") << "no warning for a whole file";
        // 3001 frames at 44100 Hz last 0.06805 s. The 'channels?' lets the mono rows say
        // 'channel'.
        EXPECT_TRUE(matches(f.out, "^audio: .*" + std::to_string(l.channels) + " channels?, 44100 Hz\\), 0\\.068 s"))
            << f.out;
        const auto columns = csvInputs(dir / "t.csv", l.channels);
        for (size_t c = 0; c < l.channels; ++c) {
            ASSERT_EQ(columns[c].size(), frames);
            for (size_t i = 0; i < frames; ++i) {
                const float stored = storedSample(l.layout, samples[i * l.channels + c]);
                // A 32-bit integer has finer steps than a float's 24-bit significand, so the value
                // read back can lie a rounding away from storedSample's. 1e-7 is under two float
                // steps near 1.0 (2^-24, about 6e-8). Every other layout must match exactly.
                if (l.layout == AudioLayout::WavPcm32) {
                    ASSERT_NEAR(columns[c][i], stored, 1e-7) << "channel " << c + 1 << " frame " << i;
                } else {
                    ASSERT_EQ(columns[c][i], stored) << "channel " << c + 1 << " frame " << i;
                }
            }
        }
    }
}

TEST(AudioInput, AFileShorterThanItsHeaderIsMeteredAsFarAsItGoesWithAWarning) {
    ScratchDirectory dir;
    for (const Layout& l : {kLayouts[1], kLayouts[8], kLayouts[9]}) {
        SCOPED_TRACE(l.name);
        std::string bytes = audioFileBytes(l.layout, l.channels, 48000, tones(l.channels, 4800));
        // The cut is counted in 16-bit samples. In the 16-bit stereo rows, 2400 × 2 × 2 = 9600
        // bytes are half of the 4800 frames, and the extra byte leaves a partial sample at the
        // end.
        bytes.resize(bytes.size() - 2400 * l.channels * 2 - 1);  // half the frames and a byte more
        writeFile(dir / "cut.audio", bytes);
        const Finished f = runHost({"run", dir / "cut.audio", "--tail", "0"});
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_TRUE(matches(f.err, "holds less audio than its header promises: metering the [0-9]+ frames")) << f.err;
    }
}

// Bytes of a little-endian number, for patching headers.
void putLe(std::string& bytes, size_t at, uint64_t value, int width) {
    // Writes least significant byte first, in place from index at; at + width must not pass the
    // end of bytes.
    for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(AudioInput, AMalformedHeaderIsRefusedInOneLine) {
    ScratchDirectory dir;
    const std::string wav = audioFileBytes(AudioLayout::WavPcm16, 2, 48000, tones(2, 100));
    const std::string aiff = audioFileBytes(AudioLayout::AiffPcm16, 1, 48000, tones(1, 100));
    // Both offsets skip a chunk's 4-byte id and 4-byte size. In the WAV 'fmt ' body the tag is at
    // 0, the channels at 2, the rate at 4 and the bits per sample at 14. The AIFF COMM body starts
    // with the channels.
    const size_t fmt = wav.find("fmt ") + 8, comm = aiff.find("COMM") + 8;
    struct Case {
        std::string bytes;
        const char* says;
        const char* reason;
    };
    std::vector<Case> cases;
    // bytes is taken by value, so each row patches its own copy and wav and aiff stay whole for
    // the next rows.
    auto patched = [](std::string bytes, size_t at, uint64_t value, int width) {
        putLe(bytes, at, value, width);
        return bytes;
    };
    cases.push_back({patched(wav, fmt + 2, 0, 2), "without channels or a rate", "no channels"});
    cases.push_back({patched(wav, fmt + 2, 5000, 2), "5000 channels; this host meters at most 1024", "too many channels"});
    cases.push_back({patched(wav, fmt + 4, 0, 4), "without channels or a rate", "a rate of 0"});
    cases.push_back({patched(wav, fmt + 14, 0, 2), "0-bit PCM; this host reads 8 to 32 bits", "no bits"});
    cases.push_back({patched(wav, fmt, 2, 2), "compression format 2", "ADPCM"});
    // Keeping fmt + 6 bytes leaves the tag, the channels and half the rate, so the file ends
    // inside its format chunk.
    cases.push_back({wav.substr(0, fmt + 6), "ends inside its 'fmt ' chunk", "cut in the format chunk"});
    cases.push_back({patched(wav, wav.find("LIST") + 4, 0xFFFFFFF0u, 4), "ends inside its 'LIST' chunk",
                     "a chunk longer than the file"});
    // The length 24 is given because the literal holds zero bytes. The file has a RIFF header and
    // a data chunk but no 'fmt ' chunk.
    cases.push_back({std::string("RIFF\x10\0\0\0WAVEdata\x04\0\0\0\0\0\0\0", 24), "data before its format",
                     "data without a format"});
    cases.push_back({patched(aiff, comm, 0, 2), "without channels or a rate", "an AIFF without channels"});
    // COMM's id becomes 'SSND' and everything up to the real SSND's size field is dropped, so
    // sound data follows the header with no COMM at all.
    cases.push_back({aiff.substr(0, aiff.find("COMM")) + "SSND" + aiff.substr(aiff.find("SSND") + 4),
                     "sound data before its COMM chunk", "an AIFF whose COMM is missing"});
    for (const Case& c : cases) {
        writeFile(dir / "bad.audio", c.bytes);
        // Through our reader: from a pipe on every build, as the file on the
        // builds without libsndfile.
        const Finished f = runHost({"run", dir / "bad.audio"});
        EXPECT_EQ(f.status, 1) << c.reason;
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << c.reason << ": " << f.err;
#if defined(LEVELSCOPE_TEST_AUDIO_FILES) && !defined(_WIN32)
        // The wording comes from this host's own reader, so on these builds it is checked on a
        // piped copy. LEVELSCOPE_HOST_EXE is a string literal, joined to the literals beside it at
        // compile time.
        const Finished piped =
            runProgram({"/bin/sh", "-c", "cat '" + dir / "bad.audio" + "' | '" LEVELSCOPE_HOST_EXE "' run -"});
        EXPECT_TRUE(matches(piped.err, c.says)) << c.reason << ": " << piped.err;
#else
        EXPECT_TRUE(matches(f.err, c.says)) << c.reason << ": " << f.err;
#endif
    }
}

// Builds with LEVELSCOPE_TEST_AUDIO_FILES offer FLAC and limit standard input to WAV and AIFF. The
// others name the WAV variants and say there is no FLAC.
TEST(AudioInput, TheHelpSaysWhatThisBuildReads) {
    const Finished help = runHost({"run", "--help"});
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    EXPECT_TRUE(matches(help.out, "FLAC")) << help.out;
    EXPECT_TRUE(matches(help.out, "or - \\(standard input\\) WAV and AIFF")) << help.out;
#else
    EXPECT_TRUE(matches(help.out, "WAV \\(also RF64 and WAVE_FORMAT_EXTENSIBLE\\)")) << help.out;
    EXPECT_TRUE(matches(help.out, "no FLAC in this build")) << help.out;
#endif
}

// The WAV header's format tag and channels, read by hand.
struct WavFormat {
    uint16_t tag = 0, channels = 0, subTag = 0;
};
WavFormat wavFormat(const std::string& bytes) {
    WavFormat f;
    const size_t fmt = bytes.find("fmt ");
    // With no 'fmt ' chunk all three fields stay 0, so the caller's checks fail instead of reading
    // out of range.
    if (fmt == std::string::npos) return f;
    // The tag sits 8 bytes after the chunk id, past the size, and the channels at 10. The bytes
    // are copied as they lie, which gives the file's little-endian value on a little-endian
    // processor.
    std::memcpy(&f.tag, bytes.data() + fmt + 8, 2);
    std::memcpy(&f.channels, bytes.data() + fmt + 10, 2);
    // The extensible subformat GUID starts 24 bytes into the chunk body, and its first two bytes
    // hold the plain tag, 3 for IEEE float.
    if (f.tag == 0xFFFE) std::memcpy(&f.subTag, bytes.data() + fmt + 8 + 24, 2);
    return f;
}

// VU,PPM makes two meters and a plain float WAV with tag 3; 'all' makes four and must give
// WAVE_FORMAT_EXTENSIBLE. The WAV is then metered as input, and each of its samples must equal
// exactly the first run's CSV reading.
TEST(AudioOutput, TheWavIsExtensibleBeyondTwoChannelsAndReadsBackAsTheCsvsReadings) {
    struct Case {
        const char* ballistics;
        uint16_t channels, tag;
        const char* reason;
    } cases[] = {
        {"VU,PPM", 2, 3, "two channels: the plain float WAV"},
        {"all", 4, 0xFFFE, "four: WAVE_FORMAT_EXTENSIBLE around IEEE float"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScratchDirectory dir;
        const Finished f = runHost({"run", "--ballistics", c.ballistics, "--wav", dir / "out.wav", "--csv",
                                    dir / "out.csv", "--tail", "0.1"});
        ASSERT_EQ(f.status, 0) << f.err;
        const WavFormat format = wavFormat(readFile(dir / "out.wav"));
        EXPECT_EQ(format.channels, c.channels);
        EXPECT_EQ(format.tag, c.tag);
        if (c.tag == 0xFFFE) {
            EXPECT_EQ(format.subTag, 3) << "IEEE float";
        }
        // The host reads its own output as input: each channel is a meter's
        // trace, the CSV's meter columns of the first run.
        const Finished again = runHost({"run", dir / "out.wav", "--tail", "0", "--csv", dir / "again.csv"});
        ASSERT_EQ(again.status, 0) << again.err;
        const auto written = csvInputs(dir / "again.csv", c.channels);
        std::istringstream in(readFile(dir / "out.csv"));
        std::string line;
        // Skips out.csv's header. Each later row holds the time, the input, then one reading per
        // meter in the WAV's channel order.
        std::getline(in, line);
        for (size_t row = 0; std::getline(in, line); ++row) {
            std::istringstream fields(line);
            std::string field;
            std::getline(fields, field, ',');
            std::getline(fields, field, ',');  // the input
            for (size_t k = 0; k < c.channels; ++k) {
                std::getline(fields, field, ',');
                ASSERT_EQ(written[k][row], std::strtof(field.c_str(), nullptr)) << "row " << row << " column " << k;
            }
        }
    }
}

#if !defined(_WIN32)
// The host reading what a shell pipes into it.
Finished pipeInto(const std::string& file, const std::string& arguments) {
    // The paths are single-quoted for the shell. The arguments go in unquoted, so the shell splits
    // them into words.
    return runProgram({"/bin/sh", "-c", "cat '" + file + "' | '" LEVELSCOPE_HOST_EXE "' run " + arguments});
}

TEST(AudioInput, APipeOrStandardInputGivesWhatTheFileGives) {
    ScratchDirectory dir;
    for (const Layout& l : {kLayouts[1], kLayouts[7], kLayouts[8], kLayouts[11]}) {
        SCOPED_TRACE(l.name);
        writeFile(dir / "in.audio", audioFileBytes(l.layout, l.channels, 48000, tones(l.channels, 2000)));
        const Finished file = runHost({"run", dir / "in.audio", "--tail", "0", "--csv", dir / "file.csv"});
        ASSERT_EQ(file.status, 0) << file.err;
        // Both name standard input. Each piped run must write a CSV byte-identical to the one from
        // the file run.
        for (const char* source : {"-", "/dev/stdin"}) {
            const Finished piped = pipeInto(dir / "in.audio", std::string(source) + " --tail 0 --csv " + dir / "pipe.csv");
            ASSERT_EQ(piped.status, 0) << source << ": " << piped.err;
            EXPECT_EQ(readFile(dir / "pipe.csv"), readFile(dir / "file.csv")) << source;
        }
    }
}

TEST(AudioInput, WhatAPipeCannotGiveIsRefusedPlainly) {
    ScratchDirectory dir;
    std::string streamed = audioFileBytes(AudioLayout::WavPcm16, 1, 48000, tones(1, 1000));
    // A writer streaming to a pipe leaves the sizes open.
    const size_t data = streamed.find("data");
    // The data size after its id, and next the RIFF size at offset 4, both become 0xFFFFFFFF.
    std::memset(&streamed[data + 4], 0xFF, 4);
    std::memset(&streamed[4], 0xFF, 4);
    writeFile(dir / "streamed.wav", streamed);
    writeFile(dir / "flac.flac", std::string("fLaC\0\0\0\x22", 8) + std::string(64, '\0'));
    struct Case {
        std::string file;
        const char* says;
        const char* reason;
    } cases[] = {
        {dir / "streamed.wav", "does not say how long its audio is .*give it as a seekable file",
         "a WAV of open length from a pipe"},
        {dir / "flac.flac", "this host reads WAV .* from a pipe; for other formats give it a seekable file",
         "FLAC needs seeking"},
    };
    for (const Case& c : cases) {
        const Finished f = pipeInto(c.file, "-");
        EXPECT_EQ(f.status, 1) << c.reason;
        EXPECT_TRUE(matches(f.err, c.says)) << c.reason << ": " << f.err;
    }
    // The same open-length WAV as a file: its length is the file's.
    const Finished f = runHost({"run", dir / "streamed.wav", "--tail", "0", "--json", dir / "t.json"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(matches(readFile(dir / "t.json"), "\"frames\": 1000,")) << readFile(dir / "t.json");
}
#endif

}  // namespace
}  // namespace levelscope::testing
