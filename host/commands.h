// The subcommands of levelscope-host.
#pragma once

#include <string>
#include <vector>

namespace levelscope::host {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the run or a check failed, or a file or module is unusable
constexpr int kExitUsage = 2;    // the command line is wrong

int runCommand(const std::vector<std::string>& args);
int validateCommand(const std::vector<std::string>& args);

// The one line every error gets, on stderr.
void printError(const std::string& message);

}  // namespace levelscope::host
