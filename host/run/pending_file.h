// A file `run` writes under a temporary name beside its final one and
// renames into place only once the whole run has succeeded, so that a
// failed run leaves nothing half-written.
#pragma once

#include <string>

namespace levelscope::host {

class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temporary() const { return temporary_; }
    bool commit(std::string& error);

private:
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

// "cannot write 'PATH': " and what errno says, the one message for a file
// that cannot be written.
std::string cannotWrite(const std::string& path);

}  // namespace levelscope::host
