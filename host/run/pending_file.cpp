/*
 * Writes go to a hidden temporary file beside the final path, named from the final name and the
 * process id. commit renames it onto the final path, and the destructor deletes it unless a commit
 * succeeded.
 */
#include "host/run/pending_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/library/platform.h"

namespace levelscope::host {

// errno is read here, so this must be called right after the call that failed, before anything
// else can change errno.
std::string cannotWrite(const std::string& path) { return "cannot write '" + path + "': " + std::strerror(errno); }

PendingFile::PendingFile(std::string path) : path_(std::move(path)) {
    // Beside the final name, so that the rename stays on one file system.
    const size_t slash = path_.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // A worked example: with process id 1234, "out/a.csv" gives "out/.a.csv.partial-1234", and a
    // bare "a.csv" gives ".a.csv.partial-1234".
    temporary_ = directory + "." + name + ".partial-" + std::to_string(platform::processId());
}

PendingFile::~PendingFile() {
    // A failed rename leaves committed_ false, so the temporary file is still removed.
    if (!committed_) std::remove(temporary_.c_str());
}

bool PendingFile::commit(std::string& error) {
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = cannotWrite(path_);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace levelscope::host
