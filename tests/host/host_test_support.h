// What the tests that run levelscope-host share: the host itself, where the
// small test modules are, and a search of what it printed.
#pragma once

#include <string>
#include <vector>

#include "run_process.h"

namespace levelscope::testing {

// levelscope-host with args, run as from a terminal.
inline Finished runHost(std::vector<std::string> args) {
    args.insert(args.begin(), LEVELSCOPE_HOST_EXE);
    return runProgram(args);
}

// The library built from toy_module.c under name ("toy_module", "toy_leaks").
inline std::string toyLibrary(const std::string& name) {
    return std::string(TOY_DIR) + "/" TOY_PREFIX + name + TOY_SUFFIX;
}

// Whether pattern occurs in text, with ^ and $ at every line's start and end.
// Out of line: std::regex costs seconds of compiling in every file that
// instantiates it.
bool matches(const std::string& text, const std::string& pattern);

}  // namespace levelscope::testing
