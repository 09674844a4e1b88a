// A check in a child process on POSIX: a fork, whose answer comes back
// through a pipe, and whose crash is a signal.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/validate/isolation.h"

namespace levelscope::host::validate {

Outcome runIsolated(const std::vector<Check>& checks, size_t index, const Settings&, int timeoutSeconds) {
    int fds[2];
    if (pipe(fds) != 0) return Outcome::fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return Outcome::fail(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        close(fds[0]);
        const std::string message = encodeOutcome(checks[index].run());
        size_t written = 0;
        while (written < message.size()) {
            const ssize_t n = write(fds[1], message.data() + written, message.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        // Straight out: the module's and the runtime's exit work is not
        // what this check is about.
        _exit(0);
    }
    close(fds[1]);
    std::string message;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            if (ready == 0) continue;
            break;
        }
        char chunk[4096];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        message.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) return Outcome::fail("no answer within " + std::to_string(timeoutSeconds) + " s");
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return Outcome::fail("crashed: signal " + std::to_string(signal) + " (" + strsignal(signal) + ")");
    }
    if (message.empty()) {
        return Outcome::fail("the check's process ended with status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " and no answer");
    }
    return decodeOutcome(message);
}

void runInChild(const std::vector<Check>& checks, size_t index, uintptr_t answerHandle) {
    // Only the Windows host starts children this way; here it runs one check
    // in this process and writes its outcome to the descriptor given, which
    // is handy for looking at one check under a debugger.
    const Outcome outcome =
        index < checks.size() ? checks[index].run() : Outcome::fail("no check " + std::to_string(index));
    const std::string message = encodeOutcome(outcome) + "\n";
    const int fd = static_cast<int>(answerHandle);
    size_t written = 0;
    while (written < message.size()) {
        const ssize_t n = write(fd, message.data() + written, message.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    _exit(0);
}

}  // namespace levelscope::host::validate
