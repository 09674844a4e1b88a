#include <windows.h>

#include <atomic>

#include "host/library/platform_interrupts.h"

namespace levelscope::host::platform {

namespace {

std::atomic<bool> requested{false};
std::atomic<intptr_t> child{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    requested = true;
    const intptr_t running = child.load();
    if (running != 0) TerminateProcess(reinterpret_cast<HANDLE>(running), 1);
    // A closing console ends the process once this returns; give the run a
    // moment to stop at its next block and remove its files.
    if (event == CTRL_CLOSE_EVENT) Sleep(2000);
    return TRUE;
}

}  // namespace

void cleanUpOnInterrupt() {
    static const bool installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
    static_cast<void>(installed);
}

// The objects that own the files remove them as the run unwinds.
int removeOnInterrupt(const std::string&, bool) { return -1; }
void forgetOnInterrupt(int) {}

void stopChildOnInterrupt(intptr_t process) { child = process; }

// The handler runs beside the work and touches no file: nothing to hold.
InterruptsHeld::InterruptsHeld() : previous_{} {}
InterruptsHeld::~InterruptsHeld() = default;

bool interruptRequested() { return requested.load(); }

}  // namespace levelscope::host::platform
