// The host against files made to ask for too much or to mislead it: audio
// headers declaring rates --rate would refuse, runs whose outputs cannot
// fit where they go, and on Windows libraries it cannot load. Each row names
// what the file asks for; the host must refuse with one line that says why,
// before any output is started.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host_test_support.h"

#if !defined(_WIN32)
#include <sys/statvfs.h>
#endif

namespace levelscope::testing {
namespace {

#if defined(LEVELSCOPE_TEST_AUDIO_FILES) || defined(_WIN32)
void put16(std::string& bytes, uint16_t value) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}
#endif

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
void put32(std::string& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// A mono 16-bit PCM WAV of frames samples of a quiet square wave whose
// header declares rate, whatever that is.
std::string wavDeclaring(uint32_t rate, uint32_t frames) {
    std::string bytes = "RIFF";
    put32(bytes, 36 + frames * 2);
    bytes += "WAVEfmt ";
    put32(bytes, 16);
    put16(bytes, 1);  // PCM
    put16(bytes, 1);  // one channel
    put32(bytes, rate);
    put32(bytes, static_cast<uint32_t>(uint64_t{rate} * 2));
    put16(bytes, 2);
    put16(bytes, 16);
    bytes += "data";
    put32(bytes, frames * 2);
    for (uint32_t i = 0; i < frames; ++i) put16(bytes, (i / 8) % 2 == 0 ? 1000 : static_cast<uint16_t>(-1000));
    return bytes;
}

struct RateCase {
    uint32_t rate;
    bool refused;
    const char* reason;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class HeaderRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(HeaderRate, OnlyWhatRateTakes) {
    const RateCase& c = GetParam();
    ScratchDirectory scratch;
    writeFile(scratch / "in.wav", wavDeclaring(c.rate, 1000));
    // No tail: before the rate was judged, the hostile rows ran as well and
    // only the tail made them large.
    const Finished f = runHost({"run", scratch / "in.wav", "--tail", "0", "--csv", scratch / "out.csv"});
    if (!c.refused) {
        EXPECT_EQ(f.status, 0) << c.reason << "\n" << f.err;
        return;
    }
    EXPECT_EQ(f.status, 1) << c.reason << "\n" << f.err;
    EXPECT_TRUE(matches(f.err, "^levelscope-host: '.*in\\.wav' declares " + std::to_string(c.rate) +
                                   " Hz; the host takes 1 to 10000000 Hz, as --rate does\n$"))
        << c.reason << "\n" << f.err;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"in.wav"}) << "no output was started";
}

const RateCase kRates[] = {
    {2147483647u, true, "the largest rate a header holds: a second of tail is 2^31 samples"},
    {20000000u, true, "20 MHz, twice what --rate takes"},
    {10000000u, false, "10 MHz, the most --rate takes"},
    {8000u, false, "an ordinary rate"},
};

INSTANTIATE_TEST_SUITE_P(Run, HeaderRate, ::testing::ValuesIn(kRates));
#endif

#if !defined(_WIN32)
// Outputs that the folder's free space cannot hold are refused before the
// run starts writing them (before, it wrote until the disk was full).
TEST(FreeSpace, AnOutputThatCannotFitIsNeverStarted) {
    ScratchDirectory scratch;
    struct statvfs facts {};
    ASSERT_EQ(statvfs(scratch.path().c_str(), &facts), 0);
    const double free = static_cast<double>(facts.f_bavail) * static_cast<double>(facts.f_frsize);
    // An hour at 10 MHz: 3.6e10 rows of CSV, 144 GB of WAV.
    if (free > 1e11) GTEST_SKIP() << "the temporary folder has room even for this (" << free / 1e9 << " GB)";
    const Finished f = runHost({"run", "--rate", "10000000", "--tail", "3600", "--csv", scratch / "huge.csv"});
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_TRUE(matches(f.err, "^levelscope-host: '.*huge\\.csv' would take about [0-9.]+ TB, and its folder has "
                               "[0-9.]+ [MGT]B free$"))
        << f.err;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{}) << "nothing was started";
}
#endif

#if defined(_WIN32)
// A file that says it is a DLL for an x86 (0x14C) or x86-64 (0x8664)
// machine, and is not much more: the loader refuses it, and the host says
// why in words a Windows user can act on.
std::string dllHeaderFor(uint16_t machine) {
    std::string bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    bytes += std::string("PE\0\0", 4);
    put16(bytes, machine);
    bytes.resize(1024, '\0');
    return bytes;
}

TEST(WindowsLoad, ADllOfTheOtherWidthIsNamedAsSuch) {
    const bool wide = sizeof(void*) == 8;
    ScratchDirectory scratch;
    writeFile(scratch / "other.dll", dllHeaderFor(wide ? 0x14C : 0x8664));
    const Finished f = runHost({"validate", "--module", scratch / "other.dll"});
    EXPECT_NE(f.status, 0) << f.out << f.err;
    const std::string expected = wide ? "this DLL is for 32-bit hosts; this host is 64-bit"
                                      : "this DLL is for 64-bit hosts; this host is 32-bit";
    EXPECT_NE((f.out + f.err).find(expected), std::string::npos) << f.out << f.err;
}

TEST(WindowsLoad, TheSystemsTextsHaveNoEmptyPlaces) {
    ScratchDirectory scratch;
    writeFile(scratch / "text.dll", "not a library at all\n");
    const Finished v = runHost({"run", "--module", scratch / "text.dll"});
    // gnuplot is not on a Wine prefix's PATH: what a user must do is said
    // for Windows.
    const Finished p = runHost({"run", "--tail", "0", "--plot", scratch / "out.png"});
    for (const Finished* f : {&v, &p}) {
        EXPECT_NE(f->status, 0) << f->err;
        EXPECT_EQ(f->err.find("%1"), std::string::npos) << f->err;
        EXPECT_EQ(f->err.find("Debian"), std::string::npos) << f->err;
    }
    EXPECT_NE(v.err.find("text.dll"), std::string::npos) << v.err;
    EXPECT_NE(p.err.find("gnuplot for Windows"), std::string::npos) << p.err;
}
#endif

}  // namespace
}  // namespace levelscope::testing
