#include "run_process.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/library/platform.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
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
    ~CapturedOutput() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        DeleteFileA(path.c_str());
    }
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
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &child))
        throw std::runtime_error("CreateProcess " + args[0]);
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
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Reads both descriptors to their ends, whichever fills first.
void drain(int outFd, int errFd, Finished& f) {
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
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

Finished runProgram(const std::vector<std::string>& args, const std::string& directory) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        execv(args[0].c_str(), argvOf(args).data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Finished f;
    drain(out[0], err[0], f);
    close(out[0]);
    close(err[0]);
    f.status = waitFor(child);
    return f;
}

Finished runProgramWithTerminal(const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(slave, 2);
        close(out[0]), close(out[1]), close(master), close(slave);
        execv(args[0].c_str(), argvOf(args).data());
        _exit(127);
    }
    close(out[1]);
    close(slave);
    Finished f;
    drain(out[0], master, f);
    close(out[0]);
    close(master);
    f.status = waitFor(child);
    return f;
}

#endif

#if !defined(_WIN32)
ScratchDirectory::ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/levelscope-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    for (const std::string& name : entries()) std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
}

std::vector<std::string> ScratchDirectory::entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#endif

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

}  // namespace levelscope::testing
