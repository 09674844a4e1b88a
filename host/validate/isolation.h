// Every check runs in a child process of its own, so a crash or a hang is
// reported as that check's failure and the rest still run. On POSIX the
// child is a fork of this process; Windows has no fork, so there the child
// is this program started again to run that one check (see runInChild).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/library/module_entry.h"
#include "host/validate/check.h"

namespace levelscope::host::validate {

// The module entry that hung in an earlier check: the checks after it that
// call the same entry are not run, since each would wait its whole time
// only to hang again.
struct Hang {
    ModuleEntry entry = ModuleEntry::None;
    int32_t opcode = 0;
    std::string check;  // the check it hung in
    std::string reason() const;
};

// Runs checks[index] in a child process; a crash, a hang or an early exit
// becomes a failure with the reason. Everything the child starts ends with
// it. A hang inside an entry of the module is noted in hang, and a check
// that calls the entry hang names is stopped as not run.
Outcome runIsolated(const std::vector<Check>& checks, size_t index, const Settings& settings, int timeoutSeconds,
                    Hang& hang);

// What the parent hands the child it starts for one check on Windows.
struct ChildLink {
    uintptr_t answer = 0;     // the pipe's handle for the outcome
    uintptr_t entryPage = 0;  // the shared page's handle for the entry the check is in; 0: none
    Hang hang;                // the entry not to enter again
};

// In the child started for one check on Windows: runs it, sends the outcome
// back through the handle the parent named, and ends the process.
[[noreturn]] void runInChild(const std::vector<Check>& checks, size_t index, const ChildLink& link);

// The outcome as the child sends it, and back: the answer ends with
// kAnswerEnd, so that the parent knows it is whole even while something the
// module started still holds the pipe open.
constexpr char kAnswerEnd = '\0';
std::string encodeOutcome(const Outcome& outcome);
Outcome decodeOutcome(const std::string& message);

}  // namespace levelscope::host::validate
