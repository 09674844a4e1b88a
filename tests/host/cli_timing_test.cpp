// The protocol's timing as `run` reports it: how long an instance sleeps,
// and a change given with --at landing on its sample whatever the blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_support.h"

namespace levelscope::testing {
namespace {

struct SleepCase {
    int block;
    const char* asleep;
    const char* reason;
};

void PrintTo(const SleepCase& c, std::ostream* os) { *os << "blocks of " << c.block; }

class SleepTest : public ::testing::TestWithParam<SleepCase> {};

TEST_P(SleepTest, TimeAsleepFollowsTheBlocks) {
    const SleepCase& c = GetParam();
    const Finished f = runHost({"run", "--block", std::to_string(c.block)});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(matches(f.out, std::string("^VU +.* ") + c.asleep + " s +[0-9.]+ (us|ms)$")) << c.reason << "\n" << f.out;
}

const SleepCase kSleeps[] = {
    {1024, "0.964", "input stops inside a block; asleep from the end of the block after the countdown"},
    {1000, "0.979", "input stops on a block boundary: one block of countdown, then asleep"},
    {4096, "0.857", "the countdown is one announced block, so large blocks sleep later"},
};

INSTANTIATE_TEST_SUITE_P(Host, SleepTest, ::testing::ValuesIn(kSleeps));

TEST(HostRun, NoSleepWithoutATail) {
    const Finished f = runHost({"run", "--tail", "0"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(matches(f.out, "^VU +.* 0.000 s +[0-9.]+ (us|ms)$")) << f.out;
}

// A change sent with --at takes effect at exactly its sample, whatever the
// blocks.
class TimedChange : public ::testing::Test {
protected:
    std::vector<double> trace(const std::vector<std::string>& extra, const std::string& column = "VU") {
        std::vector<std::string> args = {"run", "--ballistics", "VU", "--tail", "0", "--csv", dir / "t.csv"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Finished f = runHost(args);
        EXPECT_EQ(f.status, 0) << f.err;
        return readCsv(dir / "t.csv")[column];
    }
    ScratchDirectory dir;
};

TEST_F(TimedChange, LandsOnItsSampleWhateverTheBlockSize) {
    const std::vector<double> plain = trace({});
    const std::vector<double> changed = trace({"--at", "2.7:ballistics=Peak"});
    ASSERT_EQ(plain.size(), changed.size());
    for (size_t i = 0; i < 129600; ++i) ASSERT_EQ(plain[i], changed[i]) << "changed early, at sample " << i;
    EXPECT_NE(plain[129600], changed[129600]) << "not changed at sample 129600 (2.7 s)";
    for (const char* block : {"100", "7", "4096"})
        EXPECT_EQ(trace({"--at", "2.7:ballistics=Peak", "--block", block}), changed) << "blocks of " << block;
    EXPECT_EQ(trace({"--at", "129600smp:ballistics=Peak"}), changed) << "the same time in samples";
    EXPECT_EQ(trace({"--at", "2700ms:ballistics=peak"}), changed) << "milliseconds, item named in lower case";
}

TEST_F(TimedChange, WakesASleepingInstanceForItsEvent) {
    // Asleep from 457728; the change at 480000 falls in the block that
    // starts at 479232, which is processed again from its start; the
    // countdown restarts at the change and ends in the block ending 481280.
    std::vector<std::string> args = {"run", "--ballistics", "VU", "--at", "10.0:ballistics=Peak", "--csv", dir / "t.csv"};
    const Finished f = runHost(args);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(matches(f.out, "^VU +.* 0.921 s +[0-9.]+ (us|ms)$")) << f.out;
    const std::vector<double> t = readCsv(dir / "t.csv")["VU"];
    for (size_t i = 457728; i < 479232; ++i) ASSERT_EQ(t[i], t[457727]) << "moved while asleep, at " << i;
    EXPECT_NE(t[479232], t[457727]) << "not woken at the start of the event's block";
    for (size_t i = 481280; i < t.size(); ++i) ASSERT_EQ(t[i], t[481279]) << "moved after falling asleep again, at " << i;
    EXPECT_NE(t[481278], t[481279]);
}

TEST_F(TimedChange, OutputTypeChangesAtItsSample) {
    // The first burst starts at 0.5 s from silence: the amplitude form reads
    // 0 there, the logarithmic form its floor, -1000.
    const std::vector<double> t = trace({"--at", "0.5:output-type=linear", "--block", "333"});
    EXPECT_EQ(t[23999], 0.0);
    EXPECT_EQ(t[24000], -1000.0);
}

TEST(HostRun, OutputTypeFromTheStart) {
    ScratchDirectory dir;
    const Finished f = runHost({"run", "--output-type", "linear", "--tail", "0", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(readCsv(dir / "t.csv")["VU"][0], -1000.0);
}

}  // namespace
}  // namespace levelscope::testing
