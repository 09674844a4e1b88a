#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/common/messages.h"
#include "host/common/terminal_text.h"
#include "host/library/module_entry.h"
#include "host/library/platform_interrupts.h"

namespace levelscope::host::platform {

namespace {

// Everything the handler reads lives in fixed storage: it may neither
// allocate nor take a lock.
constexpr int kSlots = 32;
struct Slot {
    char name[PATH_MAX];
    volatile sig_atomic_t used;
    volatile sig_atomic_t folder;
};
Slot slots[kSlots];
volatile sig_atomic_t child = 0;
// Forked children (the validator's checks) inherit the handler; only the
// process that registered the files removes them.
volatile sig_atomic_t owner = 0;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void removeRegistered(bool folders) {
    for (int i = kSlots; i-- > 0;) {
        if (!slots[i].used || (slots[i].folder != 0) != folders) continue;
        if (folders) {
            rmdir(slots[i].name);
        } else {
            unlink(slots[i].name);
        }
    }
}

void onInterrupt(int signal) {
    const int savedErrno = errno;
    if (getpid() == owner) {
        // The child first, so that it writes nothing more into what goes next.
        const pid_t running = child;
        if (running != 0) {
            kill(running, SIGKILL);
            while (waitpid(running, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        removeRegistered(false);
        removeRegistered(true);
    }
    // Blocked while the handler runs, the signal is delivered again on its
    // return, now with its default action: the process ends by it.
    ::signal(signal, SIG_DFL);
    raise(signal);
    errno = savedErrno;
}

// The module's name as the line names it, and whether the module's ending
// the process is to be reported: fixed storage, for the same reasons.
char watchedModule[PATH_MAX + 64];
volatile sig_atomic_t watching = 0;
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
// What handled them before (the default, or a sanitizer's report), for a
// crash of the host's own once the module is no longer watched.
struct sigaction previousFatal[kFatalCount];
// A crash may be a stack overflow: its handler needs a stack of its own.
alignas(16) char alternateStack[65536];

// Appends text to line, within size, without the C library's formatting.
void append(char* line, size_t size, const char* text) {
    size_t used = std::strlen(line);
    while (*text != '\0' && used + 1 < size) line[used++] = *text++;
    line[used] = '\0';
}

void appendNumber(char* line, size_t size, long number) {
    char digits[24];
    size_t n = 0;
    const bool negative = number < 0;
    unsigned long value = negative ? 0ul - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof digits - 1);
    char text[26];
    size_t k = 0;
    if (negative) text[k++] = '-';
    while (n > 0) text[k++] = digits[--n];
    text[k] = '\0';
    append(line, size, text);
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV, a bad memory access";
        case SIGBUS: return "SIGBUS, a bad memory access";
        case SIGILL: return "SIGILL, an illegal instruction";
        case SIGFPE: return "SIGFPE, an arithmetic fault";
        case SIGABRT: return "SIGABRT, an abort";
        case SIGTRAP: return "SIGTRAP, a trap";
        case SIGSYS: return "SIGSYS, a bad system call";
        default: return "a fatal signal";
    }
}

// The one line, the files, the end: everything a signal handler may do.
[[noreturn]] void endWithLine(const char* what) {
    char line[PATH_MAX + 512] = "levelscope-host: the module ";
    append(line, sizeof line, watchedModule);
    append(line, sizeof line, " ");
    append(line, sizeof line, what);
    append(line, sizeof line, "; partial outputs removed\n");
    if (getpid() == owner) {
        const pid_t running = child;
        if (running != 0) kill(running, SIGKILL);
        removeRegistered(false);
        removeRegistered(true);
    }
    // Over the progress bar, if one is drawn there.
    const char* fresh = isatty(STDERR_FILENO) ? "\r\033[K" : "";
    ssize_t ignored = write(STDERR_FILENO, fresh, std::strlen(fresh));
    ignored = write(STDERR_FILENO, line, std::strlen(line));
    static_cast<void>(ignored);
    _exit(kExitFailure);
}

// "in the process entry", or nothing outside every entry.
void appendEntry(char* line, size_t size) {
    const EntryState& state = entryState();
    if (state.entry == static_cast<int32_t>(ModuleEntry::None)) return;
    char entry[64];
    describeEntry(static_cast<ModuleEntry>(state.entry), state.opcode, entry, sizeof entry);
    append(line, size, " in ");
    append(line, size, entry);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    // Outside every entry of the module the crash is the host's own.
    if (!watching || getpid() != owner || entryState().entry == static_cast<int32_t>(ModuleEntry::None)) {
        for (size_t i = 0; i < kFatalCount; ++i)
            if (kFatalSignals[i] == signal) sigaction(signal, &previousFatal[i], nullptr);
        // A fault happens again on return, now to the old handler; a signal
        // that was sent is sent again.
        if (info == nullptr || info->si_code <= 0) raise(signal);
        return;
    }
    char what[256] = "crashed";
    appendEntry(what, sizeof what);
    append(what, sizeof what, ": signal ");
    appendNumber(what, sizeof what, signal);
    append(what, sizeof what, " (");
    append(what, sizeof what, signalName(signal));
    append(what, sizeof what, ")");
    endWithLine(what);
}

// A module that calls exit ends the host through here, before the runtime's
// own exit work: the run did not finish, whatever status it asked for.
void onExit() {
    if (!watching || getpid() != owner) return;
    char what[256] = "ended the process (it called exit)";
    appendEntry(what, sizeof what);
    endWithLine(what);
}

}  // namespace

void armModuleEnds(const std::string& module) {
    const std::string name = "'" + printableText(module) + "'";
    std::memset(watchedModule, 0, sizeof watchedModule);
    std::memcpy(watchedModule, name.c_str(), std::min(name.size(), sizeof watchedModule - 1));
    static const bool installed = [] {
        owner = getpid();
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &action, &previousFatal[i]);
        return std::atexit(onExit) == 0;
    }();
    static_cast<void>(installed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    watching = 1;
}

void disarmModuleEnds() { watching = 0; }

void endForModule(const char* what) { endWithLine(what); }

void cleanUpOnInterrupt() {
    owner = getpid();
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    for (int s : kSignals) {
        struct sigaction previous {};
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

int removeOnInterrupt(const std::string& name, bool folder) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].used) continue;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slots[i].folder = folder ? 1 : 0;
        // The name is whole before the handler may look at it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slots[i].used = 1;
        return i;
    }
    return -1;
}

void forgetOnInterrupt(int token) {
    if (token >= 0 && token < kSlots) slots[token].used = 0;
}

void stopChildOnInterrupt(intptr_t process) { child = static_cast<sig_atomic_t>(process); }

InterruptsHeld::InterruptsHeld() {
    static_assert(sizeof previous_ >= sizeof(sigset_t), "room for a signal mask");
    sigset_t held;
    sigemptyset(&held);
    for (int s : kSignals) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(previous_));
}

InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_), nullptr); }

bool interruptRequested() { return false; }

}  // namespace levelscope::host::platform
