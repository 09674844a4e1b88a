// levelscope-host asked how to use it: usage, help at every level, the
// version, and the module it finds when none is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "levelscope_version.h"

namespace levelscope::testing {
namespace {

// Run with no arguments at all, the host treats it as a usage error: status 2, the usage text on
// stderr, and stdout left empty. Help that is asked for behaves the other way, with status 0 and
// the text on stdout.
TEST(HostUsage, NoCommandPrintsUsageAndFails) {
    const Finished f = runHost({});
    EXPECT_EQ(f.status, 2);
    EXPECT_TRUE(matches(f.err, "^Usage: levelscope-host ")) << f.err;
    EXPECT_EQ(f.out, "");
}

// Help at every level, the way people ask for it: on stdout, status 0.
struct HelpCase {
    // Printed as the case's name by PrintTo below, so a failing row is reported by this text
    // rather than by a dump of the struct's bytes.
    const char* reason;
    std::vector<std::string> args;
    std::vector<const char*> present;  // patterns the help must hold
    std::vector<const char*> absent;   // and must not
};

// gtest finds this PrintTo through argument-dependent lookup and uses it wherever it shows a
// HelpCase, such as in the name of a failing parameter.
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.reason; }

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

// Beyond the patterns, every line of stdout is held to 80 characters, so a help text that grows
// past a terminal's width fails here whichever command printed it.
TEST_P(HelpTest, GoesToStdoutFitsATerminalAndSucceeds) {
    const HelpCase& c = GetParam();
    const Finished f = runHost(c.args);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "");
    // Each pattern is its own expectation, so one run reports every missing line, not just the
    // first.
    for (const char* pattern : c.present) EXPECT_TRUE(matches(f.out, pattern)) << pattern << "\n" << f.out;
    for (const char* pattern : c.absent) EXPECT_FALSE(matches(f.out, pattern)) << pattern << "\n" << f.out;
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << "wider than a terminal: " << line;
}

// These are regular expressions, so the brackets and the pipe of the help's own syntax are escaped
// with backslashes.
const std::vector<const char*> kTopHelp = {"^Usage: levelscope-host \\[OPTIONS\\] \\[COMMAND\\]$", "^  run +meter",
                                           "^  validate +check", "^  --version "};
const std::vector<const char*> kRunHelp = {"^Usage: levelscope-host run \\[OPTIONS\\] \\[FILE\\]$",
                                           "^  --at TIME:PIN=ITEM\\[@WHICH\\]", "^  --plot-scale db\\|linear ",
                                           "^  --module PATH "};
const std::vector<const char*> kValidateHelp = {"^Usage: levelscope-host validate \\[OPTIONS\\]$", "^  --seed N ",
                                                "^  --timeout SECONDS "};

// The three ways of asking at one level share one pattern list, so they must all print the same
// help. --seed belongs to validate and must stay out of run's help. The --ballistic row shows that
// --help still wins when it follows an option that is misspelt.
const HelpCase kHelps[] = {
    {"--help", {"--help"}, kTopHelp, {}},
    {"-h", {"-h"}, kTopHelp, {}},
    {"help", {"help"}, kTopHelp, {}},
    {"run --help", {"run", "--help"}, kRunHelp, {"--seed"}},
    {"run -h", {"run", "-h"}, kRunHelp, {}},
    {"help run", {"help", "run"}, kRunHelp, {}},
    {"help before a mistake is still help", {"run", "--ballistic", "--help"}, kRunHelp, {}},
    {"validate --help, the options for its child processes kept out", {"validate", "--help"}, kValidateHelp,
     {"run-check", "answer-to"}},
};

INSTANTIATE_TEST_SUITE_P(Host, HelpTest, ::testing::ValuesIn(kHelps));

// stdout must be exactly the program name, one space, the version macro and one line feed, and
// stderr must stay empty.
TEST(HostUsage, VersionIsTheProjectVersion) {
    const Finished f = runHost({"--version"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, std::string("levelscope-host ") + LEVELSCOPE_VERSION + "\n");
    EXPECT_EQ(f.err, "");
}

// ---------------------------------------------------------------- the default module

// Where the host, copied into the layout a package gives it, finds the module
// when no --module is given. Empty module means none is shipped with it.
struct Layout {
    const char* reason;
    const char* host;
    const char* module;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.reason; }

class DefaultModuleTest : public ::testing::TestWithParam<Layout> {};

// The host binary is copied into a scratch prefix laid out as a package lays it out, and then
// asked to validate. The first line validate prints names the module it loaded, and that line is
// compared with the place the test put a copy of the module.
TEST_P(DefaultModuleTest, FoundWhereThePackagePutsIt) {
    namespace fs = std::filesystem;
    const Layout& l = GetParam();
    ScratchDirectory dir;
    const fs::path root = fs::path(dir.path()) / "prefix";
    const fs::path hostCopy = root / l.host;
    fs::create_directories(hostCopy.parent_path());
    // The copy runs from inside the prefix, so the module it finds depends on where this copy sits
    // and not on where the build put the binary.
    fs::copy_file(LEVELSCOPE_HOST_EXE, hostCopy);
    // If the layout ships no module, the host is expected to fall back to the module file the
    // build made, whose path this macro holds.
    std::string expected = LEVELSCOPE_MODULE_FILE;
    if (*l.module != '\0') {
        const fs::path moduleCopy = root / l.module / fs::path(LEVELSCOPE_MODULE_FILE).filename();
        fs::create_directories(moduleCopy.parent_path());
        fs::copy_file(LEVELSCOPE_MODULE_FILE, moduleCopy);
        // canonical gives the absolute path with symbolic links resolved, and that is the form the
        // first line is compared against.
        expected = fs::canonical(moduleCopy).string();
    }
    // The gate checks and one quick one: enough to load the module it found.
    const Finished f = runProgram({hostCopy.string(), "validate", "--only", "the library unloads"});
    // The prefix is removed before any expectation is checked, so a failing case still leaves no
    // copies behind.
    fs::remove_all(root);
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    const std::string firstLine = f.out.substr(0, f.out.find('\n'));
    // rfind with position 0 only tests whether the line starts with the text. The trailing " ("
    // stops a longer path that merely begins with the expected one from matching.
    EXPECT_EQ(firstLine.rfind("validating " + expected + " (", 0), 0u) << l.reason << ": expected " << expected
                                                                          << "\n" << f.out;
}

// Both paths are relative to the prefix. In the second row the host goes to prefix/usr/bin and the
// module file to prefix/usr/lib/levelscope.
const Layout kLayouts[] = {
    {"a Windows zip: the module beside the host", "levelscope/levelscope-host", "levelscope"},
    {"the tarball and the .deb: bin/ and lib/levelscope/ of one prefix", "usr/bin/levelscope-host",
     "usr/lib/levelscope"},
    {"nothing shipped with it: the module its build made", "elsewhere/levelscope-host", ""},
};

INSTANTIATE_TEST_SUITE_P(Host, DefaultModuleTest, ::testing::ValuesIn(kLayouts));

}  // namespace
}  // namespace levelscope::testing
