// `run` on a module that is not ours, on a terminal, and on audio files of
// every kind the host reads, whole or cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "test_audio.h"

namespace levelscope::testing {
namespace {

// Runs a module loaded from a toy library rather than a built-in meter. The change at 2.0 s is
// reported at sample 96000, which is 2.0 × 48000. The CSV then holds one meter column, named after
// the module's label.
TEST(HostRun, DrivesAModuleThatIsNotOurs) {
    ScratchDirectory dir;
    const Finished f = runHost({"run", "--module", toyLibrary("toy_module"), "--at", "2.0:mode=Fast", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(matches(f.out, "^module:  Toy follower ")) << f.out;
    EXPECT_TRUE(matches(f.out, "^change:  Mode=Fast at 2.000000 s \\(sample 96000\\)$")) << f.out;
    EXPECT_EQ(readCsv(dir / "t.csv").header, (std::vector<std::string>{"time", "input", "Toy follower"}));
}

// Writes one sample per block at 384000 Hz with no tail, so the run takes enough updates for a bar
// to be drawn.
TEST(HostRun, ProgressBarOnlyOnATerminal) {
    // Blocks of one sample at a high rate: long enough to need a bar.
    const std::vector<std::string> args = {LEVELSCOPE_HOST_EXE, "run", "--ballistics", "all", "--block", "1",
                                           "--rate", "384000", "--tail", "0"};
    // Only this run gets a terminal. The bar is expected on stderr and the summary on stdout.
    const Finished onTerminal = runProgramWithTerminal(args);
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.err;
    ASSERT_FALSE(onTerminal.err.empty()) << "nothing on the terminal";
    // Each redraw starts with a carriage return, then '#' marks for the part done, '.' marks for
    // the rest, and a percentage.
    EXPECT_TRUE(matches(onTerminal.err, "\\r\\[#*\\.*\\] +[0-9]+%")) << "no bar on the terminal: " << onTerminal.err;
    // Ending on '\r' rather than a newline means the last write returns to the start of the line,
    // so the bar leaves no line behind.
    EXPECT_EQ(onTerminal.err.back(), '\r') << "the bar is wiped at the end";
    EXPECT_TRUE(matches(onTerminal.out, "^Headroom ")) << "the summary still goes to stdout";
}

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
struct FileCase {
    const char* name;
    // Holds libsndfile major-format and subtype flags ORed together, as in the table below.
    int format;
    int rate;
    int channels;
    // Counts frames per channel, not samples.
    int frames;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class AudioFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(AudioFileTest, OneInstancePerChannelAtTheFilesRate) {
    const FileCase& c = GetParam();
    ScratchDirectory dir;
    const std::string path = dir / c.name;
    // The returned samples are interleaved: frame i of channel ch (1-based) sits at i * channels +
    // ch - 1. The checks below index them that way.
    const std::vector<float> samples = writeTones(path, c.format, c.rate, c.channels, c.frames, 0.25);
    ASSERT_FALSE(samples.empty());

    const Finished f = runHost({"run", path, "--tail", "0.5", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "") << "a whole file gets no warning";
    const Csv csv = readCsv(dir / "t.csv");
    // The tail is half a second at the file's own rate, rounded by lround. At 44100 Hz that is
    // 22050 rows; at 11025 Hz, 5512.5 rounds away from zero to 5513.
    const int tail = static_cast<int>(std::lround(0.5 * c.rate));
    // One row per frame plus the tail, e.g. 30000 + 22050 = 52050 for the stereo WAV.
    ASSERT_EQ(csv.rows(), static_cast<size_t>(c.frames + tail));
    // The first row is at time 0, so the last one is (rows - 1) / rate.
    EXPECT_NEAR(csv["time"].back(), (c.frames + tail - 1) / static_cast<double>(c.rate), 1e-8);
    for (int ch = 1; ch <= c.channels; ++ch) {
        // A mono file keeps the plain names.
        const std::string input = c.channels == 1 ? "input" : "input ch" + std::to_string(ch);
        const std::string meter = c.channels == 1 ? "VU" : "ch" + std::to_string(ch) + " VU";
        const std::vector<double>& column = csv[input];
        ASSERT_EQ(column.size(), csv.rows()) << input;
        // Checks every 37th frame within two steps of 16-bit quantisation, the coarsest subtype in
        // the table.
        for (int i = 0; i < c.frames; i += 37)
            ASSERT_NEAR(column[static_cast<size_t>(i)], samples[static_cast<size_t>(i * c.channels + ch - 1)], 2.0 / 32768)
                << input << " sample " << i;
        EXPECT_EQ(column.back(), 0.0) << "the tail is silence";
        EXPECT_TRUE(matches(f.out, "^" + meter + " ")) << f.out;
        EXPECT_EQ(csv[meter].size(), csv.rows());
    }
}

// The cases cover WAV, FLAC and AIFF, one to three channels, 16-bit, 24-bit and float data, and
// rates from 11025 to 96000 Hz.
const FileCase kFiles[] = {
    {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 30000},
    {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1, 50000},
    {"three.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 3, 20000},
    {"odd-rate.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 11025, 1, 5000},
};

INSTANTIATE_TEST_SUITE_P(Host, AudioFileTest, ::testing::ValuesIn(kFiles));

// A file cut short, as a recording that was stopped or a copy that did not
// finish: its header promises more frames than it holds.
struct ShortFileCase {
    const char* name;
    int format;
    // Appears only in failure messages, to say which header field overstates the length.
    const char* reason;
};

void PrintTo(const ShortFileCase& c, std::ostream* os) { *os << c.name; }

class ShortFileTest : public ::testing::TestWithParam<ShortFileCase> {};

TEST_P(ShortFileTest, MeteredAsFarAsItGoesWithOneWarning) {
    const ShortFileCase& c = GetParam();
    ScratchDirectory dir;
    const std::string path = dir / c.name;
    // Makes 20000 mono samples of a sine at amplitude 0.5, stepping 0.05 radians per sample,
    // written at 8000 Hz.
    std::vector<float> samples(20000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.5 * std::sin(0.05 * i));
    ASSERT_TRUE(writeTestAudio(path, samples, 8000, c.format));
    // Halving the file keeps the header but drops the later audio. For 16-bit PCM, 20000 frames
    // take 40000 bytes, so fewer than 10000 frames can remain. The bounds below leave room for
    // header size and FLAC compression.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);

    const Finished f = runHost({"run", path, "--tail", "0", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << c.reason << "\n" << f.err;
    std::smatch held;
    const std::string err = f.err;
    // regex_match must cover the whole of stderr, so any second line or extra output fails the
    // test.
    ASSERT_TRUE(std::regex_match(err, held, std::regex("levelscope-host: warning: '.*" + std::string(c.name) +
                                                       "' holds less audio than its header promises: metering the "
                                                       "([0-9]+) frames \\([0-9.]+ s\\) it has\n")))
        << c.reason << ": one warning line\n" << f.err;
    // The first capture group is the frame count the warning reports. It must then match the CSV
    // row count exactly.
    const size_t frames = std::stoul(held[1]);
    EXPECT_GT(frames, 5000u) << c.reason;
    EXPECT_LT(frames, 10001u) << c.reason;
    const Csv csv = readCsv(dir / "t.csv");
    ASSERT_EQ(csv.rows(), frames) << c.reason << ": every frame the file holds, and no other";
    // Checks every 7th frame that survived the cut against the samples written.
    for (size_t i = 0; i < frames; i += 7)
        ASSERT_NEAR(csv["input"][i], samples[i], 2.0 / 32768) << c.reason << ": sample " << i;
}

const ShortFileCase kShortFiles[] = {
    {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "its data chunk counts more bytes than follow"},
    {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "its sound data chunk counts more bytes than follow"},
    {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "its stream information counts every frame of the whole"},
};

INSTANTIATE_TEST_SUITE_P(Host, ShortFileTest, ::testing::ValuesIn(kShortFiles));
#endif

}  // namespace
}  // namespace levelscope::testing
