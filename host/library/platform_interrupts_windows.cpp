#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/common/messages.h"
#include "host/common/terminal_text.h"
#include "host/library/module_entry.h"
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

// The files a module's end must not leave; only that end reads them (an
// interrupt stops the run at its next block, whose objects remove their own).
constexpr int kSlots = 32;
std::string registered[kSlots];
bool registeredFolder[kSlots] = {};

std::string watchedModule;
std::atomic<bool> watching{false};

// The files belong to objects that cannot unwind from here; the line and
// the status are what a crash or an exit leaves to say.
[[noreturn]] void endWithLine(const std::string& what) {
    watching = false;
    // Opened for deleting as well, they go once the process has closed them.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = kSlots; i-- > 0;)
            if (!registered[i].empty() && registeredFolder[i] == (pass == 1)) {
                if (pass == 0) {
                    DeleteFileA(registered[i].c_str());
                } else {
                    RemoveDirectoryA(registered[i].c_str());
                }
            }
    std::fprintf(stderr, "levelscope-host: the module %s %s; partial outputs removed\n", watchedModule.c_str(),
                 what.c_str());
    std::fflush(stderr);
    const intptr_t running = child.load();
    if (running != 0) TerminateProcess(reinterpret_cast<HANDLE>(running), 1);
    TerminateProcess(GetCurrentProcess(), kExitFailure);
    ExitProcess(kExitFailure);
}

std::string inEntry() {
    const EntryState& state = entryState();
    if (state.entry == static_cast<int32_t>(ModuleEntry::None)) return "";
    return " in " + describeEntry(static_cast<ModuleEntry>(state.entry), state.opcode);
}

LONG WINAPI onException(EXCEPTION_POINTERS* info) {
    // Outside every entry of the module the crash is the host's own.
    if (!watching || entryState().entry == static_cast<int32_t>(ModuleEntry::None)) return EXCEPTION_CONTINUE_SEARCH;
    char code[64];
    std::snprintf(code, sizeof code, ": exception 0x%08lX",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    endWithLine("crashed" + inEntry() + code);
}

void onExit() {
    if (watching) endWithLine("ended the process (it called exit)" + inEntry());
}

}  // namespace

void armModuleEnds(const std::string& module) {
    watchedModule = "'" + printableText(module) + "'";
    static const bool installed = [] {
        SetUnhandledExceptionFilter(&onException);
        return std::atexit(onExit) == 0;
    }();
    static_cast<void>(installed);
    watching = true;
}

void disarmModuleEnds() { watching = false; }

void endForModule(const char* what) { endWithLine(what); }

void cleanUpOnInterrupt() {
    static const bool installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
    static_cast<void>(installed);
}

// On an interrupt the objects that own the files remove them as the run
// unwinds; the names are kept for a module that ends the process.
int removeOnInterrupt(const std::string& name, bool folder) {
    for (int i = 0; i < kSlots; ++i)
        if (registered[i].empty()) {
            registered[i] = name;
            registeredFolder[i] = folder;
            return i;
        }
    return -1;
}

void forgetOnInterrupt(int token) {
    if (token >= 0 && token < kSlots) registered[token].clear();
}

void stopChildOnInterrupt(intptr_t process) { child = process; }

// The handler runs beside the work and touches no file: nothing to hold.
InterruptsHeld::InterruptsHeld() : previous_{} {}
InterruptsHeld::~InterruptsHeld() = default;

bool interruptRequested() { return requested.load(); }

}  // namespace levelscope::host::platform
