// The pieces every output of the host is written with, on every system:
// a file replaced only by a whole new version, and JSON numbers that read
// back as the readings they stand for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "host/common/json_text.h"
#include "host/common/output_file.h"
#include "run_process.h"
#include "support/bits.h"
#include "support/splitmix.h"

namespace levelscope::testing {
namespace {

using host::OutputAccess;
using host::OutputContent;
using host::OutputFile;

struct ReplaceCase {
    const char* reason;
    bool existed;         // a file was there before
    OutputAccess access;  // how the new version is written
    bool committed;       // the run succeeded
    const char* after;    // what is there then; null: nothing
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.reason; }

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, TheOldVersionOrTheWholeNewOneAndNoTemporary) {
    const ReplaceCase& c = GetParam();
    ScratchDirectory dir;
    const std::string path = dir / "out.txt";
    if (c.existed) writeFile(path, "old");
    {
        std::string error;
        const std::unique_ptr<OutputFile> file = OutputFile::open(path, OutputContent::Text, c.access, error);
        ASSERT_NE(file, nullptr) << error;
        if (c.access == OutputAccess::ByName) {
            writeFile(file->fileName(), "new");
        } else {
            ASSERT_TRUE(file->write("new", error)) << error;
        }
        EXPECT_EQ(readFile(path), c.existed ? "old" : "") << c.reason << ": changed before the commit";
        if (c.committed) {
            ASSERT_TRUE(file->commit(error)) << error;
        }
    }
    if (c.after == nullptr) {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << c.reason;
    } else {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"}) << c.reason;
        EXPECT_EQ(readFile(path), c.after) << c.reason;
    }
}

const ReplaceCase kReplacements[] = {
    {"a new file, written", false, OutputAccess::Sequential, true, "new"},
    {"an old file, replaced", true, OutputAccess::Sequential, true, "new"},
    {"an old file, the run failed", true, OutputAccess::Sequential, false, "old"},
    {"a new file, the run failed", false, OutputAccess::Sequential, false, nullptr},
    {"written by another program, by name", true, OutputAccess::ByName, true, "new"},
    {"written by another program, then the run failed", true, OutputAccess::ByName, false, "old"},
};

INSTANTIATE_TEST_SUITE_P(Host, ReplaceTest, ::testing::ValuesIn(kReplacements));

TEST(OutputFile, ADirectoryIsRefusedWithTheReason) {
    ScratchDirectory dir;
    std::string error;
    EXPECT_EQ(OutputFile::open(dir.path(), OutputContent::Text, OutputAccess::Sequential, error), nullptr);
    EXPECT_EQ(error, "cannot write '" + dir.path() + "': it is a directory");
}

// What a reader of the JSON gets back for a reading, as a float.
float readBack(float value) {
    const std::string text = host::jsonText(host::jsonReading(value));
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

TEST(JsonReading, EveryFiniteFloatReadsBackToItsBits) {
    const float edges[] = {0.0f, -0.0f, 1.0f, -1000.0f, 0.1f, 1e-45f, -1e-45f, 1.17549435e-38f, 1.1754942e-38f,
                           3.4028235e38f, -3.4028235e38f, 0.70710677f, 16777217.0f, 1e10f};
    for (float v : edges) EXPECT_EQ(bitsOf(readBack(v)), bitsOf(v)) << v;
    // Any bit pattern: every exponent, subnormals included.
    SplitMix64 random(20240613);
    for (int i = 0; i < 200000; ++i) {
        const float v = floatFromBits(static_cast<uint32_t>(random.next()));
        if (!std::isfinite(v)) continue;
        ASSERT_EQ(bitsOf(readBack(v)), bitsOf(v)) << "bits 0x" << std::hex << bitsOf(v);
    }
}

TEST(JsonReading, NoNumberForWhatJsonCannotHold) {
    const struct {
        float value;
        const char* name;
    } rows[] = {{NAN, "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"}};
    for (const auto& row : rows) {
        EXPECT_TRUE(host::jsonReading(row.value).is_null()) << row.name;
        EXPECT_STREQ(host::nonFiniteName(row.value), row.name);
    }
    EXPECT_EQ(host::nonFiniteName(1.0f), nullptr);
}

}  // namespace
}  // namespace levelscope::testing
