// The subcommands of levelscope-host.
#pragma once

#include <string>

#include "host/run/run_options.h"
#include "host/validate/validate_options.h"

namespace levelscope::host {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the run or a check failed, or a file or module is unusable
constexpr int kExitUsage = 2;    // the command line is wrong

int runCommand(const RunOptions& options);
int validateCommand(const ValidateOptions& options);

// The one line every error gets, on stderr.
void printError(const std::string& message);

}  // namespace levelscope::host
