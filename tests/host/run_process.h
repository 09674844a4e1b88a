// Runs a program the way a person at a terminal would, and keeps what it
// printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace levelscope::testing {

struct Finished {
    int status = -1;      // exit status, or 128 + signal
    std::string out;      // stdout
    std::string err;      // stderr
};

// args[0] is the program. Runs in directory when it is not empty.
Finished runProgram(const std::vector<std::string>& args, const std::string& directory = "");

// A fresh empty directory under the system's temporary one, removed with
// everything in it when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;  // sorted names

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

#if !defined(_WIN32)
// Which of the program's outputs runProgramWithTerminal puts on a
// pseudo-terminal; the other goes to a pipe.
enum class TerminalOn { Stdout, Stderr };

// The same with one output on a pseudo-terminal; what arrives there is in
// out or err, carriage returns included.
Finished runProgramWithTerminal(const std::vector<std::string>& args, TerminalOn on = TerminalOn::Stderr);

// How StartedProgram starts a program.
struct Launch {
    std::vector<std::string> args;         // args[0] is the program
    std::string directory;                 // where it runs; empty: here
    std::vector<std::string> environment;  // NAME=value, over this process's own
    bool ordinaryUser = false;             // when this process is root: as nobody
    std::vector<int> ignoredSignals;       // ignored from the start, as a shell does for a background job
};

// A program that runs while the test goes on: to be signalled, or watched
// for what it leaves on disk. Its outputs go to pipes, read when it is
// finished, so it must not print more than a pipe holds (64 KiB) before.
class StartedProgram {
public:
    explicit StartedProgram(const Launch& launch);
    ~StartedProgram();  // kills it if it still runs
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    int pid() const { return pid_; }
    void signal(int number) const;
    // Reads both outputs to their ends and waits for the end.
    Finished finish();

private:
    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Whether tests may run a program as an ordinary user: this process is one,
// or it is root and may become nobody. False with the reason otherwise.
bool ordinaryUserAvailable(std::string& why);
#endif

}  // namespace levelscope::testing
