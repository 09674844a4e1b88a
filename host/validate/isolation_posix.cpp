// A check in a child process on POSIX: a fork, whose answer comes back
// through a pipe, and whose crash is a signal. The child leads a process
// group of its own, and the whole group is ended with the check, so that
// nothing the module starts outlives it.
#include <poll.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/library/platform_interrupts.h"
#include "host/validate/isolation.h"

namespace levelscope::host::validate {

namespace {

// Where a check's process notes the module entry it is in, for the parent
// to read when the check hangs: one page both share.
EntryState* sharedEntryState() {
    static EntryState* shared = [] {
        void* page = mmap(nullptr, sizeof(EntryState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return page == MAP_FAILED ? nullptr : static_cast<EntryState*>(page);
    }();
    return shared;
}

void writeAll(int fd, const std::string& message) {
    size_t written = 0;
    while (written < message.size()) {
        const ssize_t n = write(fd, message.data() + written, message.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
}

// What the child's refusal to enter a hung entry needs; set just after the
// fork, in the child only.
int answerFd = -1;
const Hang* knownHang = nullptr;

void answerNotRun(ModuleEntry, int32_t) {
    writeAll(answerFd, encodeOutcome(Outcome::skipped(knownHang->reason())));
    _exit(0);
}

}  // namespace

Outcome runIsolated(const std::vector<Check>& checks, size_t index, const Settings&, int timeoutSeconds, Hang& hang) {
    int fds[2];
    if (pipe(fds) != 0) return Outcome::fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    EntryState* entries = sharedEntryState();
#if defined(__linux__)
    // What the check's processes start comes back to this one when they
    // end, so that it can wait for all of them to be gone.
    static const int subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1);
    static_cast<void>(subreaper);
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return Outcome::fail(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        setpgid(0, 0);
        close(fds[0]);
        if (entries != nullptr) trackEntriesIn(entries);
        answerFd = fds[1];
        knownHang = &hang;
        if (hang.entry != ModuleEntry::None) refuseEntry(hang.entry, hang.opcode, &answerNotRun);
        writeAll(fds[1], encodeOutcome(checks[index].run()));
        // Straight out: the module's and the runtime's exit work is not
        // what this check is about.
        _exit(0);
    }
    // Set from both sides, so that the group exists before either acts on it.
    setpgid(child, child);
    // Out of the terminal's group, an interrupt reaches the check only
    // through this process.
    platform::stopChildOnInterrupt(-child);
    close(fds[1]);
    std::string message;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Read up to the answer's end, not the pipe's: a process the module
    // started may hold the pipe open long after the answer came.
    while (message.find(kAnswerEnd) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        char chunk[4096];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        message.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut && entries != nullptr && entries->entry != static_cast<int32_t>(ModuleEntry::None))
        hang = Hang{static_cast<ModuleEntry>(entries->entry), entries->opcode, checks[index].name};
    // The answer is in (or will never come): the check's process and all
    // it started end now.
    kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The rest of the group, which this process inherits as they are
    // orphaned: the check is over only when they are gone.
    while (waitpid(-child, nullptr, 0) > 0 || errno == EINTR) {
    }
    platform::stopChildOnInterrupt(0);
    if (timedOut) return Outcome::fail("no answer within " + std::to_string(timeoutSeconds) + " s");
    if (message.find(kAnswerEnd) != std::string::npos) return decodeOutcome(message);
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return Outcome::fail("crashed: signal " + std::to_string(signal) + " (" + strsignal(signal) + ")");
    }
    return Outcome::fail("the check's process ended with status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " and no answer");
}

void runInChild(const std::vector<Check>& checks, size_t index, const ChildLink& link) {
    // Only the Windows host starts children this way; here it runs one check
    // in this process and writes its outcome to the descriptor given, which
    // is handy for looking at one check under a debugger.
    const Outcome outcome =
        index < checks.size() ? checks[index].run() : Outcome::fail("no check " + std::to_string(index));
    writeAll(static_cast<int>(link.answer), encodeOutcome(outcome) + "\n");
    _exit(0);
}

}  // namespace levelscope::host::validate
