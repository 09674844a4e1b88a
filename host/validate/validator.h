// `levelscope-host validate`: puts a module library through the checks of a
// strict, hostile host. Every check runs in a child process of its own, so a
// crash or a hang is reported as that check's failure and the rest still run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace levelscope::host::validate {

struct Outcome {
    bool passed = false;
    std::string detail;

    static Outcome pass(std::string detail = "") { return Outcome{true, std::move(detail)}; }
    static Outcome fail(std::string detail) { return Outcome{false, std::move(detail)}; }
};

struct Check {
    std::string name;
    std::function<Outcome()> run;  // runs in its own child process
    bool gate = false;             // when it fails, the checks after it are not run
};

struct Settings {
    std::string module;
    uint64_t seed = 0x5EED1E5Cu;
};

// Every check, in the order they run.
std::vector<Check> allChecks(const Settings& settings);

// Runs checks[index] in a child process; a crash, a hang or an early exit
// becomes a failure with the reason. On POSIX the child is a fork of this
// process; Windows has no fork, so there the child is this program started
// again to run that one check (see runInChild).
Outcome runIsolated(const std::vector<Check>& checks, size_t index, const Settings& settings, int timeoutSeconds);

// In the child started for one check on Windows: runs it, sends the outcome
// back through the handle the parent named, and ends the process.
[[noreturn]] void runInChild(const std::vector<Check>& checks, size_t index, uintptr_t answerHandle);

// The outcome as the child sends it, and back.
std::string encodeOutcome(const Outcome& outcome);
Outcome decodeOutcome(const std::string& message);

}  // namespace levelscope::host::validate
