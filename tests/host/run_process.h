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

// (POSIX only, as is ScratchDirectory.) The same with stderr (only) on a
// pseudo-terminal; what arrives there is in
// err, carriage returns included.
Finished runProgramWithTerminal(const std::vector<std::string>& args);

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

}  // namespace levelscope::testing
