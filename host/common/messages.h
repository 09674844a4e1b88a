// What the host says on stderr beside its results, and the exit statuses it
// ends with: shared by every command.
#pragma once

#include <string>

namespace levelscope::host {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the run or a check failed, or a file or module is unusable
constexpr int kExitUsage = 2;    // the command line is wrong

// The status of a host stopped by an interrupt where it can still choose
// its own (Windows); on POSIX the signal itself ends it, which a shell
// reports as 128 + the signal's number, 130 for SIGINT.
constexpr int kExitInterrupted = 130;

// The one line every error gets, on stderr.
void printError(const std::string& message);
// A line on stderr for what went through but deserves a word: a warning
// (something is not as it should be) or a note (it is, but worth knowing).
void printWarning(const std::string& message);
void printNote(const std::string& message);

// For the option checks that answer false with the reason in error: keeps
// the reason and gives false, so a check reads `return refuse(error, ...)`.
inline bool refuse(std::string& error, const std::string& message) {
    error = message;
    return false;
}

}  // namespace levelscope::host
