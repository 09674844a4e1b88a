#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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
        if (running > 0) {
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

}  // namespace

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
