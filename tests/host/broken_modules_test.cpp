// The host against modules that do what no module should (hang, fork, end
// the process, crash, hand out a misaligned record, put escape sequences in
// their texts) and against command lines that would let a fault pass: each
// row names the fault it shows. The modules are toy_module.c built with one
// TOY_FAULT_* each (tests/host/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host_test_support.h"

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

namespace levelscope::testing {
namespace {

Finished validate(const std::string& module, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"validate", "--module", module};
    args.insert(args.end(), extra.begin(), extra.end());
    return runHost(args);
}

// The lines of text that begin with prefix.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

struct OnlyCase {
    const char* only;
    int status;
    const char* printed;  // a line of stdout (status 0) or stderr (status 2) must match it
    const char* reason;
};

void PrintTo(const OnlyCase& c, std::ostream* os) { *os << c.only; }

class OnlyFilter : public ::testing::TestWithParam<OnlyCase> {};

TEST_P(OnlyFilter, RunsWhatMatchesAndRefusesWhatMatchesNothing) {
    const OnlyCase& c = GetParam();
    const Finished f = validate(toyLibrary("toy_module"), {"--only", c.only});
    EXPECT_EQ(f.status, c.status) << c.reason << "\n" << f.out << f.err;
    EXPECT_TRUE(matches(c.status == 0 ? f.out : f.err, c.printed)) << c.reason << "\n" << f.out << f.err;
    if (c.status != 0) {
        EXPECT_EQ(f.out, "") << "nothing ran";
    }
}

const OnlyCase kOnlyCases[] = {
    {"nosuchcheck", 2, "^levelscope-host: no check matches 'nosuchcheck'$",
     "a filter that picks nothing used to pass on the gates alone"},
    {"randon slice", 2, "^levelscope-host: no check matches 'randon slice'; the nearest: 'random slice points",
     "a typo names the checks it was probably meant for"},
    {"NAN, infinite", 0, "^pass  NaN, infinite and subnormal input", "case does not count"},
    {"blocksize-17", 0, "^pass  block size 17", "spaces and hyphens do not count"},
    {"Record: Magic", 0, "^pass  record: magic", "a check the others rest on is a check like any other"},
};

INSTANTIATE_TEST_SUITE_P(Validate, OnlyFilter, ::testing::ValuesIn(kOnlyCases));

// A module whose process entry never returns: the first check that calls it
// costs its time, every later one that would call it is not run, and the
// checks that never call it still run and pass.
TEST(HangingModule, CostsOneTimeoutAndTheRestAreNotRun) {
    const Finished f = validate(toyLibrary("toy_stuck"), {"--timeout", "2"});
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_EQ(linesStarting(f.out, "FAIL  ").size(), 1u) << "one check waited; the rest knew\n" << f.out;
    EXPECT_TRUE(matches(f.out, "^FAIL  sample rate 0: no answer within 2 s$")) << f.out;
    const std::vector<std::string> notRun = linesStarting(f.out, "not run  ");
    EXPECT_GT(notRun.size(), 30u) << f.out;
    for (const std::string& line : notRun)
        EXPECT_TRUE(matches(line, ": the process entry hung in the check 'sample rate 0'$")) << line;
    EXPECT_TRUE(matches(f.out, "^pass  properties: ")) << "checks that never call process still run\n" << f.out;
    EXPECT_TRUE(matches(f.out, "^[0-9]+ passed, 1 failed, " + std::to_string(notRun.size()) + " not run$")) << f.out;
}

#if !defined(_WIN32)
// Whether a process has ended (a zombie has: only its parent's reaping is
// left, and its parent may be an init that never reaps).
bool ended(long pid) {
    if (kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

// A module whose main starts a process that keeps running: the check still
// reads the answer that came, and nothing the module started outlives it.
TEST(ForkingModule, AnswersAreReadAndItsProcessesEndWithTheCheck) {
    ScratchDirectory scratch;
    const std::string pids = scratch / "pids";
    setenv("TOY_HELPER_PIDS", pids.c_str(), 1);
    const Finished f = validate(toyLibrary("toy_forks"), {"--only", "block size 17", "--timeout", "5"});
    unsetenv("TOY_HELPER_PIDS");
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_TRUE(matches(f.out, "^pass  block size 17")) << f.out;
    std::istringstream started(readFile(pids));
    size_t count = 0;
    for (long pid = 0; started >> pid; ++count) EXPECT_TRUE(ended(pid)) << "process " << pid << " still runs";
    EXPECT_GT(count, 0u) << "the module started nothing: the fault is not planted";
}
#endif

// A record at an address no record may have: this processor reads it, but
// a host on another would fault on its first field.
TEST(MisalignedRecord, IsReportedByValidateAndRefusedByRun) {
    const Finished v = validate(toyLibrary("toy_misaligned"));
    EXPECT_EQ(v.status, 1) << v.out;
    EXPECT_TRUE(matches(v.out, "^FAIL  record: .*: main returned a record at .*, not on a [48]-byte boundary")) << v.out;
    const Finished r = runHost({"run", "--module", toyLibrary("toy_misaligned"), "--tail", "0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(matches(r.err, "main returned a record at .*, not on a [48]-byte boundary")) << r.err;
}

// A module's name and description hold a window title, a screen clear, a
// line break with a forged result line and a C1 control: each is printed as
// an escape, by validate and by run's summary.
TEST(ModuleTexts, ReachTheReportEscaped) {
    const Finished v = validate(toyLibrary("toy_control_texts"), {"--only", "properties"});
    const Finished r = runHost({"run", "--module", toyLibrary("toy_control_texts"), "--tail", "0"});
    for (const Finished* f : {&v, &r}) {
        EXPECT_EQ(f->status, 0) << f->out << f->err;
        for (char c : f->out + f->err)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "raw control " << int(c) << "\n" << f->out;
        EXPECT_EQ(f->out.find("\xc2\x9b"), std::string::npos) << "a C1 control went through";
        EXPECT_FALSE(matches(f->out, "^FAIL  forged")) << f->out;
        EXPECT_NE(f->out.find("Toy\\x1b]0;owned\\x07 follower\\x1b[2J"), std::string::npos) << f->out;
    }
    EXPECT_NE(v.out.find("A peak follower\\nFAIL  forged line\\r\\u009b31m"), std::string::npos) << v.out;
}

// A module that ends the host's process during a run, by a call of exit, a
// crash, or a call that never returns: no partial output stays, one line
// names the module, the entry and what happened, and the status says failure.
struct EndCase {
    const char* library;
    std::vector<std::string> extra;
    const char* line;  // after "the module '...' "
    const char* reason;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.library; }

class ModuleEndsTheRun : public ::testing::TestWithParam<EndCase> {};

TEST_P(ModuleEndsTheRun, LeavesNoPartialOutputAndSaysWhat) {
    const EndCase& c = GetParam();
    ScratchDirectory scratch;
    std::vector<std::string> args = {"run", "--module", toyLibrary(c.library), "--csv", scratch / "trace.csv",
                                     "--json", scratch / "summary.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Finished f = runHost(args);
    EXPECT_EQ(f.status, 1) << c.reason << "\n" << f.err;
    EXPECT_TRUE(matches(f.err, std::string("^levelscope-host: the module '.*") + c.library + "[^']*' " + c.line +
                                   "; partial outputs removed$"))
        << c.reason << "\n" << f.err;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{}) << c.reason;
}

const EndCase kEnds[] = {
    {"toy_exits", {}, "ended the process \\(it called exit\\) in the process entry",
     "exit(0) in process used to end the host with status 0 and partial files"},
    {"toy_crashes", {}, "crashed in the process entry: (signal 11 \\(SIGSEGV, a bad memory access\\)|exception 0xC0000005)",
     "a bad write in process used to end the host by a bare SIGSEGV"},
    {"toy_stuck", {"--timeout", "2"}, "did not return from the process entry within 2 s",
     "a process entry that never returns used to hang run for ever"},
};

INSTANTIATE_TEST_SUITE_P(Run, ModuleEndsTheRun, ::testing::ValuesIn(kEnds));

}  // namespace
}  // namespace levelscope::testing
