// Every check runs in a child process of its own, so a crash or a hang is
// reported as that check's failure and the rest still run. On POSIX the
// child is a fork of this process; Windows has no fork, so there the child
// is this program started again to run that one check (see runInChild).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/validate/check.h"

namespace levelscope::host::validate {

// Runs checks[index] in a child process; a crash, a hang or an early exit
// becomes a failure with the reason.
Outcome runIsolated(const std::vector<Check>& checks, size_t index, const Settings& settings, int timeoutSeconds);

// In the child started for one check on Windows: runs it, sends the outcome
// back through the handle the parent named, and ends the process.
[[noreturn]] void runInChild(const std::vector<Check>& checks, size_t index, uintptr_t answerHandle);

// The outcome as the child sends it, and back.
std::string encodeOutcome(const Outcome& outcome);
Outcome decodeOutcome(const std::string& message);

}  // namespace levelscope::host::validate
