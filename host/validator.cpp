/*
 * Runs each validation check in a child process made with fork, so that a crash, a hang or a stray
 * exit inside the module under test ends only that child. runIsolated lets the child run the check
 * body and send its verdict down a pipe, while the parent reads it before a deadline, kills the
 * child on timeout and always reaps it. validateCommand parses the options, builds the check list
 * and passes each selected check through runIsolated in list order, printing one line per check.
 * It stops after the first failing gate check, and returns a failure exit code when any check that
 * ran failed.
 */
#include "host/validator.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/commands.h"
#include "host/module_host.h"
#include "host/run_options.h"

namespace levelscope::host {

namespace validate {

// The verdict crosses the pipe as text: one letter, 'P' or 'F', followed by the detail. For
// example, a passing check with the detail "none started" arrives as "Pnone started" and becomes
// Outcome{true, "none started"}.
Outcome runIsolated(const std::function<Outcome()>& body, int timeoutSeconds) {
    int fds[2];
    if (pipe(fds) != 0) return Outcome::fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    // Flushing before fork empties the stdio buffers, so the child cannot print text the parent
    // buffered and later prints again.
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
        // Whatever the body does to memory, globals or the loaded module dies with the child, so
        // each check starts from a fresh process image of the parent.
        const Outcome outcome = body();
        const std::string message = (outcome.passed ? "P" : "F") + outcome.detail;
        size_t written = 0;
        // write may take fewer bytes than asked, so the loop resumes at the offset reached. If a
        // write fails, the loop stops early and the parent receives a shorter message.
        while (written < message.size()) {
            const ssize_t n = write(fds[1], message.data() + written, message.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        // Straight out: the module's and the runtime's exit work is not
        // what this check is about.
        _exit(0);
    }
    // The parent must close its own write end, or read would never see end of file, because an
    // open writer would remain after the child exits.
    close(fds[1]);
    std::string message;
    bool timedOut = false;
    // The deadline is fixed once. Each poll waits only for the time left, so retries after EINTR
    // or partial reads cannot stretch the total past timeoutSeconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        // A signal interrupting poll is retried with the time recomputed from the deadline.
        if (ready < 0 && errno == EINTR) continue;
        // When poll answers 0, the loop goes round again, finds no time left and leaves with
        // timedOut set. A real poll error leaves at once with timedOut false.
        if (ready <= 0) {
            timedOut = ready == 0;
            if (ready == 0) continue;
            break;
        }
        char chunk[4096];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes is end of file: the child has exited, its write end is closed and the
        // message is complete.
        if (n <= 0) break;
        message.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Only a child still running at the deadline is killed. Otherwise it has already closed the
    // pipe and waitpid below just collects it.
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    // waitpid is retried on EINTR, so the child is always reaped and no zombie is left behind,
    // even after SIGKILL.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) return Outcome::fail("no answer within " + std::to_string(timeoutSeconds) + " s");
    // A child ended by a signal counts as a crash, even if it wrote a verdict first.
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return Outcome::fail("crashed: signal " + std::to_string(signal) + " (" + strsignal(signal) + ")");
    }
    // An empty message means the child ended normally without answering, for instance when the
    // body exits by itself. The status is -1 when it did not exit normally.
    if (message.empty()) {
        return Outcome::fail("the check's process ended with status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " and no answer");
    }
    return Outcome{message[0] == 'P', message.substr(1)};
}

}  // namespace validate

// Returns kExitUsage on the first bad option. Otherwise it returns kExitOk only when no check that
// ran failed; skipped checks count neither way.
int validateCommand(const std::vector<std::string>& args) {
    validate::Settings settings;
    std::string only;
    int timeout = 300;  // per check; sanitizer builds are slow
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Every option that takes a value is checked here before args[++i] reads it, so a trailing
        // "--seed" is reported instead of reading past the end.
        if ((arg == "--module" || arg == "--seed" || arg == "--only" || arg == "--timeout") && i + 1 >= args.size()) {
            printError(arg + " needs a value");
            return kExitUsage;
        }
        if (arg == "--module") {
            settings.module = args[++i];
        } else if (arg == "--seed") {
            int64_t seed = 0;
            // The seed is parsed as signed and must not be negative, so "-1" is rejected rather
            // than becoming a huge uint64_t.
            if (!parseInteger(args[++i], seed) || seed < 0) {
                printError("bad seed '" + args[i] + "': a whole number from 0");
                return kExitUsage;
            }
            settings.seed = static_cast<uint64_t>(seed);
        } else if (arg == "--only") {
            only = args[++i];
        } else if (arg == "--timeout") {
            int64_t seconds = 0;
            // The timeout must lie from 1 to 86400 seconds, which also keeps it well inside int
            // and inside poll's millisecond count.
            if (!parseInteger(args[++i], seconds) || seconds < 1 || seconds > 86400) {
                printError("bad timeout '" + args[i] + "': whole seconds from 1");
                return kExitUsage;
            }
            timeout = static_cast<int>(seconds);
        } else {
            printError("unknown option " + arg + " for validate");
            return kExitUsage;
        }
    }
    // Without --module, the module path comes from defaultModulePath.
    if (settings.module.empty()) settings.module = defaultModulePath();

    // The pointer width, sizeof(void*) times 8, gives 64 on a 64-bit build.
    std::printf("validating %s (%d-bit host), seed %" PRIu64 "\n", settings.module.c_str(),
                static_cast<int>(sizeof(void*) * 8), settings.seed);
    int passed = 0, failed = 0;
    const std::vector<validate::Check> checks = validate::allChecks(settings);
    for (size_t i = 0; i < checks.size(); ++i) {
        const validate::Check& check = checks[i];
        // Gate checks run even when --only filters, because later checks rely on them. --only is a
        // plain substring test: "--only block" selects "block size 17" as well as "announced block
        // sizes that are not the blocks".
        if (!check.gate && !only.empty() && check.name.find(only) == std::string::npos) continue;
        const validate::Outcome outcome = validate::runIsolated(check.run, timeout);
        std::printf("%s  %s%s%s\n", outcome.passed ? "pass" : "FAIL", check.name.c_str(),
                    outcome.detail.empty() ? "" : ": ", outcome.detail.c_str());
        std::fflush(stdout);
        (outcome.passed ? passed : failed)++;
        // A failed gate ends the run; for example, with 60 checks and the gate at i = 1 failing,
        // 58 checks are reported as not run.
        if (!outcome.passed && check.gate) {
            std::printf("the module cannot be driven any further; %zu checks not run\n", checks.size() - i - 1);
            break;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace levelscope::host
