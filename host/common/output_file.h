// An output of the host at a path the user named, written so that what is
// there is never destroyed and a run that fails or is stopped leaves
// nothing behind:
//
// - a new path or a regular file: written under a hidden temporary name
//   beside it and renamed over it in one step once everything has
//   succeeded; through symbolic links, the file they end at is replaced
//   the same way, beside itself, and the links stay;
// - a device, FIFO or socket: written straight through, never renamed or
//   removed;
// - "-", or a path that is this process's standard output (/dev/stdout):
//   standard output; a binary output never goes to a terminal.
//
// A writer that must go back to fill in a header, or another program that
// writes by name, gets a spool file in the temporary folder when the
// destination is a stream; it goes to the stream once complete.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/library/platform_outputs.h"

namespace levelscope::host {

enum class OutputContent { Text, Binary };

enum class OutputAccess {
    Sequential,  // front to back, through stream() or descriptor()
    Seekable,    // through descriptor(), going back to fill in a header
    ByName,      // another program writes the file named by fileName()
};

class OutputFile {
public:
    // Null with a one-line error when nothing can be written there.
    static std::unique_ptr<OutputFile> open(const std::string& path, OutputContent content, OutputAccess access,
                                            std::string& error);
    ~OutputFile();  // removes what it made unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    bool onStandardOutput() const { return facts_.kind == platform::PathKind::StandardOutput; }
    bool onStandardError() const { return facts_.kind == platform::PathKind::StandardError; }

    int descriptor() const { return fd_; }
    std::FILE* stream();  // takes over the descriptor
    const std::string& fileName() const { return temporary_; }
    bool write(const std::string& text, std::string& error);

    // Closes the writer's side (its stream, or a descriptor it has left
    // open) and puts the output in place.
    bool commit(std::string& error);

    // "cannot write 'PATH': REASON", with the file a link leads to.
    std::string cannotWrite(const std::string& reason) const;

private:
    explicit OutputFile(std::string path) : path_(std::move(path)) {}
    bool openFile(bool text, OutputAccess access, std::string& error);
    bool openStream(bool text, bool binary, OutputAccess access, std::string& error);
    bool openSpool(OutputAccess access, std::string& error);
    bool closeWriter();

    std::string path_;
    platform::PathFacts facts_;
    std::string temporary_;  // beside the file, or the spool
    bool spooled_ = false;
    int fd_ = -1;            // where the writer writes
    int streamFd_ = -1;      // the stream a spool goes to
    std::FILE* stream_ = nullptr;
    int interruptToken_ = -1;
    bool committed_ = false;
};

}  // namespace levelscope::host
