// What a host stopped from outside leaves behind: nothing. Once
// cleanUpOnInterrupt has run, an interrupt (POSIX: SIGINT, SIGTERM, SIGHUP
// and SIGPIPE; Windows: Ctrl-C, Ctrl-Break and closing the console) first
// stops the registered child process, then removes the registered files and
// folders.
//
// On POSIX that happens at once, in the signal handler, which then lets the
// signal end the process as it would have: the shell sees 130 for SIGINT,
// 143 for SIGTERM. Windows runs its console handler in a thread of its own
// beside the work, which may hold the files open; there the handler stops
// the child and raises interruptRequested(), the run stops at its next
// block and its objects remove their files as they go, and the host ends
// with kExitInterrupted.
#pragma once

#include <cstdint>
#include <string>

namespace levelscope::host::platform {

// Installs the handlers, once per process. A signal this process was
// started with ignored (a background job's SIGINT) stays ignored.
void cleanUpOnInterrupt();

// Remembers a file (or an empty folder, removed after the files) for removal
// on an interrupt, until forgotten. Answers a token for forgetOnInterrupt,
// or -1 when the name does not fit the table, which the signal handler must
// read without allocating.
int removeOnInterrupt(const std::string& name, bool folder = false);
void forgetOnInterrupt(int token);

// The child process to stop before the files go (a process id, or a
// process handle on Windows); 0 for none. On POSIX a negative id is a
// process group, stopped whole.
void stopChildOnInterrupt(intptr_t child);

// Holds interrupts back for its lifetime, so that making a file or a child
// and registering it happen as one step as far as a handler can tell.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    alignas(16) unsigned char previous_[128];  // the thread's signal mask before, where the system has one
};

// `run` loads the module into this process, as a host application does, so
// the module can end it. Once armed, that is still reported: a crash (a
// fatal signal; an unhandled exception on Windows) or a call of exit inside
// the module removes the registered files, prints one line naming the
// module, the entry it was in (host/library/module_entry.h) and what
// happened, and ends the host with kExitFailure. Disarmed, the host's own
// exit is its own again.
void armModuleEnds(const std::string& module);
void disarmModuleEnds();
// The same end for what the host itself saw (a call that never returns):
// the line is "the module M " + what + "; ...".
[[noreturn]] void endForModule(const char* what);

// Whether an interrupt asked the host to stop (Windows; never true on
// POSIX, where the process is gone by then).
bool interruptRequested();

}  // namespace levelscope::host::platform
