// The bash completion shipped in the packages offers exactly the options
// each command's help lists, so that neither goes stale without the other,
// and completes items of a --ballistics list after the last comma.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "host_test_support.h"

namespace levelscope::testing {
namespace {

// What the completion function offers for the words typed so far.
std::set<std::string> completions(const std::string& words) {
    const std::string script = std::string(". '") + LEVELSCOPE_SOURCE_DIR +
                               "/host/completion/levelscope-host.bash' && COMP_WORDS=(" + words +
                               ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _levelscope_host && "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Finished f = runProgram({"/bin/bash", "-c", script});
    EXPECT_EQ(f.status, 0) << f.err;
    std::set<std::string> out;
    std::istringstream in(f.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// The long options a help text lists ("-h,--help" counts as --help).
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> out;
    const std::regex option("^  (?:-[a-z],)?(--[a-z-]+)");
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, option)) out.insert(m[1]);
    }
    return out;
}

TEST(Completion, OffersEveryOptionTheHelpListsAndNoOther) {
    for (const char* command : {"run", "validate", "live"}) {
        const Finished help = runHost({command, "--help"});
        ASSERT_EQ(help.status, 0);
        const std::set<std::string> listed = helpOptions(help.out);
        ASSERT_GT(listed.size(), 3u) << help.out;
        EXPECT_EQ(completions(std::string("levelscope-host ") + command + " --"), listed) << command;
    }
    const Finished top = runHost({"--help"});
    std::set<std::string> commands = completions("levelscope-host ''");
    EXPECT_EQ(commands, (std::set<std::string>{"run", "validate", "live", "--help", "--version"})) << top.out;
}

TEST(Completion, CompletesBallisticsItemsInAList) {
    struct Case {
        const char* typed;
        std::set<std::string> offered;
        const char* reason;
    } cases[] = {
        {"P", {"PPM", "Peak"}, "the first item"},
        {"a", {"all"}, "all, alone"},
        {"VU,P", {"VU,PPM", "VU,Peak"}, "after a comma, the item with what came before"},
        {"VU,a", {}, "all is no item of a list"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(completions(std::string("levelscope-host run --ballistics ") + c.typed), c.offered) << c.reason;
}

}  // namespace
}  // namespace levelscope::testing
