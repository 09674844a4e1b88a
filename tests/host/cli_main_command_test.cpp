// The README's main command from the outside: what it prints, the CSV, the
// plot and the WAV it leaves, and a plot for every kind of run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "test_audio.h"

namespace levelscope::testing {
namespace {

// The README's main command, run once for the whole suite.
class MainCommand : public ::testing::Test {
protected:
    // Runs the host once and keeps its result and CSV in statics shared by every TEST_F below. The
    // WAV output is asked for only when audio-file support is built in.
    static void SetUpTestSuite() {
        dir = new ScratchDirectory;
        // The selector after '@' names the instance that started as VU. Only that one switches to
        // PPM at 3.0 s.
        std::vector<std::string> args = {"run", "--ballistics", "all", "--at", "3.0:ballistics=PPM@VU",
                                         "--csv", *dir / "levelscope.csv", "--plot", *dir / "levelscope.png"};
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
        args.push_back("--wav");
        args.push_back(*dir / "levelscope.wav");
#endif
        // Each is heap-allocated here and deleted in TearDownTestSuite in reverse order of
        // creation.
        result = new Finished(runHost(args));
        csv = new Csv(readCsv(*dir / "levelscope.csv"));
    }
    static void TearDownTestSuite() {
        delete csv;
        delete result;
        delete dir;
    }
    static ScratchDirectory* dir;
    static Finished* result;
    static Csv* csv;
};
ScratchDirectory* MainCommand::dir = nullptr;
Finished* MainCommand::result = nullptr;
Csv* MainCommand::csv = nullptr;

TEST_F(MainCommand, SucceedsQuietlyOnStderrAndLeavesOnlyItsFiles) {
    EXPECT_EQ(result->status, 0) << result->err;
    // runHost gives the child no terminal, so stderr must stay empty.
    EXPECT_EQ(result->err, "") << "no progress bar when stderr is no terminal";
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    // Compares the whole directory listing, so any stray file the run leaves fails the test.
    EXPECT_EQ(dir->entries(), (std::vector<std::string>{"levelscope.csv", "levelscope.png", "levelscope.wav"}));
#else
    EXPECT_EQ(dir->entries(), (std::vector<std::string>{"levelscope.csv", "levelscope.png"}));
#endif
}

TEST_F(MainCommand, SummaryHasTheChangeAndALinePerInstance) {
    // Sample 144000 is 3.0 s × 48000 Hz.
    EXPECT_TRUE(matches(result->out, "^change:  VU: Ballistics=PPM at 3.000000 s \\(sample 144000\\)$")) << result->out;
    for (const char* name : {"VU", "PPM", "Peak", "Headroom"}) {
        // form, highest (Headroom: lowest) in dBFS, where, final (held),
        // time asleep, cost per second of audio
        const std::string line = std::string("^") + name +
                                 " +amplitude +(highest|lowest) .+ dBFS.* +[0-9.]+ s +.+ dBFS.*, held +0\\.964 s +"
                                 "[0-9.]+ (us|ms)$";
        EXPECT_TRUE(matches(result->out, line)) << name << "\n" << result->out;
    }
}

TEST_F(MainCommand, CsvHasTimeInputAndOneColumnPerInstance) {
    EXPECT_EQ(csv->header, (std::vector<std::string>{"time", "input", "VU", "PPM", "Peak", "Headroom"}));
    // 504000 rows is 10.5 s × 48000.
    ASSERT_EQ(csv->rows(), 504000u) << "9.5 s of signal and 1 s of tail at 48 kHz";
    EXPECT_NEAR((*csv)["time"][1], 1.0 / 48000.0, 1e-16);
    EXPECT_NEAR((*csv)["time"][503999], 503999.0 / 48000.0, 1e-10);
}

TEST_F(MainCommand, InputIsTheBuiltInSignal) {
    struct Segment {
        double from, to, peak;
        const char* what;
    };
    // 0.1 is −20 dBFS and 0.501187 is 10^(−6/20), so each peak is compared as a linear amplitude
    // within 1e-6.
    const Segment segments[] = {
        {0.0, 0.5, 0.0, "leading silence"},       {0.5, 1.5, 0.1, "burst at -20 dBFS"},
        {1.5, 2.5, 0.0, "silence"},               {2.5, 3.5, 0.501187, "burst at -6 dBFS"},
        {3.5, 4.5, 0.0, "silence"},               {4.5, 5.5, 1.0, "burst at 0 dBFS"},
        {5.5, 9.5, 0.0, "the long silence"},      {9.5, 10.5, 0.0, "the tail, input stopped"},
    };
    const std::vector<double>& input = (*csv)["input"];
    for (const Segment& s : segments) {
        double peak = 0.0;
        // Scans from sample from × 48000 up to but not including to × 48000. For example, 0.5–1.5
        // s covers samples 24000 to 71999.
        for (size_t i = static_cast<size_t>(s.from * 48000); i < static_cast<size_t>(s.to * 48000); ++i)
            peak = std::max(peak, std::fabs(input[i]));
        EXPECT_NEAR(peak, s.peak, 1e-6) << s.what;
    }
}

TEST_F(MainCommand, ASleepingInstanceHoldsItsLastReading) {
    // Input stops at 456000; the countdown of one block ends in the block
    // that finishes at 457728, and nothing is processed after it.
    for (const char* name : {"VU", "PPM", "Peak", "Headroom"}) {
        const std::vector<double>& trace = (*csv)[name];
        // Every value from 457728 to the end must equal the one at 457727. 456000 is 9.5 s ×
        // 48000.
        for (size_t i = 457728; i < trace.size(); ++i)
            ASSERT_EQ(trace[i], trace[457727]) << name << " moved at sample " << i << " while asleep";
    }
    // Headroom, under its own fast release, is back at exactly 1 by then;
    // the others are still on their way down when they fall asleep.
    for (const char* name : {"VU", "PPM", "Peak"})
        EXPECT_NE((*csv)[name][457726], (*csv)[name][457727]) << name << ": still decaying up to the sleep";
    // Exact equality, not a tolerance: Headroom must sit at 1.0.
    EXPECT_EQ((*csv)["Headroom"][457727], 1.0);
}

TEST_F(MainCommand, OnlyTheVuTraceSwitchesAtThreeSeconds) {
    ScratchDirectory plain;
    // Repeats the command without --at, so only the VU change separates the two runs.
    const Finished f = runHost({"run", "--ballistics", "all", "--csv", plain / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    const Csv unchanged = readCsv(plain / "t.csv");
    for (const char* name : {"PPM", "Peak", "Headroom"})
        EXPECT_EQ((*csv)[name], unchanged[name]) << name << " keeps its own ballistics";
    const std::vector<double>& vu = (*csv)["VU"];
    // Up to sample 143999 the VU trace must match the unchanged run bit for bit. At 144000 it must
    // differ.
    for (size_t i = 0; i < 144000; ++i) ASSERT_EQ(vu[i], unchanged["VU"][i]) << "VU changed early, at sample " << i;
    EXPECT_NE(vu[144000], unchanged["VU"][144000]) << "VU not switched at sample 144000 (3.0 s)";
}

// Width and height of a PNG, from its header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
    // Returns {0, 0} if the data is shorter than 24 bytes or lacks the 8-byte PNG signature.
    // Otherwise the IHDR chunk follows the signature, its 4-byte length and its 4-byte type, so
    // width and height start at offsets 16 and 20.
    if (png.size() < 24 || png.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8)) return {0, 0};
    auto be32 = [&](size_t at) {
        // Casts each char to unsigned char first, so bytes of 0x80 and above are not sign-extended
        // before shifting.
        return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    return {be32(16), be32(20)};
}

TEST_F(MainCommand, PlotIsAPngOfTheRightSize) {
    EXPECT_EQ(pngSize(readFile(*dir / "levelscope.png")), (std::pair<uint32_t, uint32_t>{1600, 1000}));
}

// Every kind of run gets its picture drawn: gnuplot takes the script for
// any number of channels, both scales, both forms at once and a module
// with no lists; one channel is 1000 pixels high, more make it taller.
struct PlotCase {
    const char* reason;
    std::vector<std::string> args;  // "{dir}" is the scratch directory
    uint32_t height;                // 0: more than 1000
};

void PrintTo(const PlotCase& c, std::ostream* os) { *os << c.reason; }

class PlotTest : public ::testing::TestWithParam<PlotCase> {};

TEST_P(PlotTest, DrawsAPictureOfTheRunsChannels) {
    const PlotCase& c = GetParam();
    ScratchDirectory dir;
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    // Both files are written for every case, including the ones that do not read them.
    writeTones(dir / "two.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 2, 2000, 0.3);
    writeTones(dir / "six.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 6, 2000, 0.15);
#endif
    // Replaces "{dir}" in the arguments with this case's scratch path.
    std::vector<std::string> args = expand(c.args, dir.path());
    args.insert(args.end(), {"--plot", dir / "p.png"});
    const Finished f = runHost(args);
    ASSERT_EQ(f.status, 0) << f.err;
    const auto [width, height] = pngSize(readFile(dir / "p.png"));
    EXPECT_EQ(width, 1600u);
    // A height of 0 in the table only requires the picture to be taller than 1000 pixels.
    if (c.height != 0) {
        EXPECT_EQ(height, c.height);
    } else {
        EXPECT_GT(height, 1000u);
    }
}

// Six channels times four ballistics gives the 24 instances the last case names. "ch3-VU" selects
// the VU instance of the third channel.
const PlotCase kPlots[] = {
    {"the linear scale", {"run", "--ballistics", "all", "--plot-scale", "linear", "--rate", "8000"}, 1000},
    {"the logarithmic form alone", {"run", "--output-type", "linear", "--rate", "8000"}, 1000},
    {"both forms, on two axes", {"run", "--ballistics", "all", "--at", "2:output-type=linear@PPM", "--rate", "8000"},
     1000},
    {"a module without lists", {"run", "--module", "TOY", "--rate", "8000"}, 1000},
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    {"two channels", {"run", "{dir}/two.wav", "--ballistics", "all"}, 0},
    {"six channels, 24 instances", {"run", "{dir}/six.wav", "--ballistics", "all", "--at", "0.1:ballistics=Peak@ch3-VU"},
     0},
#endif
};

INSTANTIATE_TEST_SUITE_P(Host, PlotTest, ::testing::ValuesIn(kPlots));

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
TEST_F(MainCommand, WavHoldsTheSameMeterOutputsAsTheCsv) {
    SF_INFO info{};
    SNDFILE* file = sf_open((*dir / "levelscope.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.frames, 504000);
    EXPECT_EQ(info.samplerate, 48000);
    // libsndfile reads the file back as WAVEX, which is checked here along with float samples.
    EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT) << "four channels: WAVE_FORMAT_EXTENSIBLE";
    // Frames are interleaved, so instance k of frame i is at i * 4 + k.
    std::vector<float> samples(static_cast<size_t>(info.frames) * 4);
    EXPECT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    const char* names[] = {"VU", "PPM", "Peak", "Headroom"};
    for (size_t k = 0; k < 4; ++k) {
        const std::vector<double>& column = (*csv)[names[k]];
        for (size_t i = 0; i < column.size(); i += 97)
            ASSERT_EQ(static_cast<float>(column[i]), samples[i * 4 + k]) << names[k] << " sample " << i;
    }
}
#endif

}  // namespace
}  // namespace levelscope::testing
