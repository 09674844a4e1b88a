/*
 * Starts test programs as child processes and collects their stdout, stderr and exit status,
 * alongside file helpers the tests share. On Windows, runProgram has the child write each output
 * into a temporary file and reads both after it exits. Elsewhere, outputs go through pipes, or one
 * of them through a pseudo-terminal; drain reads them with poll until both end, and waitFor then
 * reaps the child and turns how it ended into a status. StartedProgram separates the launch from
 * that wait, so a test can signal the child first. finish clears the pid and descriptors, so the
 * destructor kills and reaps only a child that was never finished.
 */
#include "run_process.h"

#include "host/library/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// This process's environment, which environmentWith copies for the child.
extern char** environ;
#endif

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace levelscope::testing {

#if defined(_WIN32)
namespace {
// A file the child writes one of its outputs into; read once it has ended,
// so that neither output can fill up and stall it.
struct CapturedOutput {
    // The handle is inheritable, so CreateProcess, with inheritance on, can give it to the child
    // as stdout or stderr. The share flags leave the path openable by readFile.
    CapturedOutput() {
        char directory[MAX_PATH + 1], name[MAX_PATH + 1];
        if (GetTempPathA(sizeof directory, directory) == 0 || GetTempFileNameA(directory, "lvl", 0, name) == 0)
            throw std::runtime_error("GetTempFileName");
        path = name;
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFile");
    }
    // Closes the handle only if contents has not done so already, then deletes the file, so the
    // temporary goes even when the run throws.
    ~CapturedOutput() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        DeleteFileA(path.c_str());
    }
    // Closes this side's write handle before reading, and marks it invalid so the destructor does
    // not close it a second time.
    std::string contents() {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        return readFile(path);
    }
    std::string path;
    HANDLE handle = INVALID_HANDLE_VALUE;
};
}  // namespace

Finished runProgram(const std::vector<std::string>& args, const std::string& directory) {
    CapturedOutput out, err;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.handle;
    startup.hStdError = err.handle;
    std::string line = host::platform::commandLine(args);
    PROCESS_INFORMATION child{};
    // An empty directory is passed as nullptr, so the child runs in this process's directory. The
    // child inherits this process's stdin.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &child))
        throw std::runtime_error("CreateProcess " + args[0] + ": error " + std::to_string(GetLastError()));
    // Waits with no time limit, so a child that never ends blocks the test.
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    Finished f;
    f.status = static_cast<int>(status);
    f.out = out.contents();
    f.err = err.contents();
    // Text mode on Windows writes line ends as CR LF; the tests read lines.
    for (std::string* text : {&f.out, &f.err}) text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    return f;
}
#else

namespace {
// The pointers point into args' own strings, so args must outlive the result. The trailing null
// ends the array, as execve and execv require.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// This process's environment with the given NAME=value entries over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& over) {
    // Overrides come first. An inherited entry is kept only when no override starts with its name
    // plus '='. For example, over {"LANG=C"} drops LANG=en but keeps LANGUAGE=x. An entry without
    // '=' gets an empty name and is dropped whenever over is not empty.
    std::vector<std::string> all(over);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(over.begin(), over.end(), [&](const std::string& o) { return o.rfind(name, 0) == 0; }))
            all.push_back(entry);
    }
    return all;
}

// nobody's user and group on Debian.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// In a child between fork and exec: only calls that are safe there.
[[noreturn]] void becomeAndExec(const Launch& launch, char* const* argv, char* const* envp) {
    // The groups are dropped before the user, because once setuid has run the process may no
    // longer change them. Exit codes 125, 126 and 127 tell apart the user switch, chdir and exec
    // failing.
    if (launch.ordinaryUser && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0))
        _exit(125);
    if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
    // What a shell gives a program it starts in the foreground, whatever the
    // test runner ignores.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(number, SIG_DFL);
    // Set after the defaults, so a signal in both lists ends up ignored. Across execve, an ignored
    // signal stays ignored.
    for (int number : launch.ignoredSignals) ::signal(number, SIG_IGN);
    execve(argv[0], argv, envp);
    _exit(127);
}

// Reads both descriptors to their ends, whichever fills first.
void drain(int outFd, int errFd, Finished& f) {
    // A descriptor that has ended is set to -1, which poll skips, and the loop stops once both
    // have ended. A poll failure other than an interruption keeps whatever has arrived so far.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* into[2] = {&f.out, &f.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char chunk[65536];
            const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[k]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file, or EIO once a terminal's other side has gone.
                fds[k].fd = -1;
                --open;
            }
        }
    }
}

int waitFor(pid_t child) {
    int status = 0;
    // Retries waitpid when a signal interrupts it. A death by signal becomes 128 plus its number,
    // as a shell reports it: SIGKILL (9) gives 137.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

StartedProgram::StartedProgram(const Launch& launch) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    // The environment, argv and envp are all built before fork, so the child only has to make the
    // calls listed in becomeAndExec.
    const std::vector<std::string> environment = environmentWith(launch.environment);
    const std::vector<char*> argv = argvOf(launch.args);
    const std::vector<char*> envp = argvOf(environment);
    pid_ = fork();
    if (pid_ == 0) {
        // In the child, the write ends become fds 1 and 2, and all four original descriptors are
        // closed.
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        becomeAndExec(launch, argv.data(), envp.data());
    }
    // The parent must close its write ends, or drain would never see end of file: a pipe reads as
    // ended only once every write end is closed.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

StartedProgram::~StartedProgram() {
    if (pid_ > 0) {
        // SIGKILL followed by waitFor, so a child that is still running is reaped and leaves no
        // zombie.
        kill(pid_, SIGKILL);
        waitFor(pid_);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void StartedProgram::signal(int number) const { kill(pid_, number); }

Finished StartedProgram::finish() {
    Finished f;
    // Drains before waiting: a child blocked writing to a full pipe would never exit, so waiting
    // first could hang.
    drain(out_, err_, f);
    close(out_);
    close(err_);
    out_ = err_ = -1;
    f.status = waitFor(pid_);
    pid_ = -1;
    return f;
}

Finished runProgram(const std::vector<std::string>& args, const std::string& directory) {
    Launch launch;
    launch.args = args;
    launch.directory = directory;
    // Finished at once, so the destructor finds nothing left to kill.
    return StartedProgram(launch).finish();
}

Finished runProgramWithTerminal(const std::vector<std::string>& args, TerminalOn on) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    int other[2];
    if (pipe(other) != 0) throw std::runtime_error("pipe");
    // The terminal takes this fd, and the pipe takes 3 - terminalFd: 2 when the terminal is on 1,
    // and 1 when it is on 2.
    const int terminalFd = on == TerminalOn::Stdout ? 1 : 2;
    const pid_t child = fork();
    if (child == 0) {
        dup2(other[1], 3 - terminalFd);
        dup2(slave, terminalFd);
        close(other[0]), close(other[1]), close(master), close(slave);
        execv(args[0].c_str(), argvOf(args).data());
        _exit(127);
    }
    close(other[1]);
    // Closing the slave side here lets the master read end, by EIO, once the child's last slave
    // descriptor closes.
    close(slave);
    Finished f;
    if (on == TerminalOn::Stdout) {
        drain(master, other[0], f);
    } else {
        drain(other[0], master, f);
    }
    close(other[0]);
    close(master);
    f.status = waitFor(child);
    return f;
}

bool ordinaryUserAvailable(std::string& why) {
    if (geteuid() != 0) return true;
    const pid_t child = fork();
    // Tries the same switch to nobody in a throwaway child, so this process stays root. Only an
    // exit of 0 counts as success.
    if (child == 0) _exit(setgroups(0, nullptr) == 0 && setgid(kNogroup) == 0 && setuid(kNobody) == 0 ? 0 : 1);
    if (waitFor(child) == 0) return true;
    why = "running as root, and this machine does not let a process become nobody (65534)";
    return false;
}

#endif

ScratchDirectory::ScratchDirectory() : path_(host::platform::makeTemporaryDirectory("levelscope-test")) {
    // An empty path from makeTemporaryDirectory is taken as failure, so every ScratchDirectory
    // holds a real directory.
    if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal never escapes the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as they were written, CR LF included. A file that cannot be
    // opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    // Replaces any earlier contents, and translates no line ends on Windows.
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

}  // namespace levelscope::testing
