/*
 * Puts a named output in place without destroying what was there. open inspects the path and picks
 * a route: a missing or regular file gets a hidden temporary beside it (openFile), while standard
 * output, standard error, a device, FIFO or socket is opened directly (openStream), or, when the
 * access asks for seeking the stream lacks or for a name, is spooled to a temporary (openSpool).
 * The writer then uses descriptor(), stream() or fileName(). commit closes the writer and either
 * renames the temporary over the file or copies the spool into the stream. Until commit succeeds,
 * the destructor removes the temporary and drops its interrupt registration.
 */
#include "host/common/output_file.h"

#include <cerrno>
#include <cstring>

#include "host/library/platform.h"
#include "host/library/platform_interrupts.h"

namespace levelscope::host {

using platform::PathKind;

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, OutputContent content, OutputAccess access,
                                             std::string& error) {
    std::unique_ptr<OutputFile> file(new OutputFile(path));
    std::string reason;
    // "-" skips the path inspection and is taken as standard output.
    if (path == "-") {
        file->facts_.kind = PathKind::StandardOutput;
    } else if (!platform::inspectOutputPath(path, file->facts_, reason)) {
        error = file->cannotWrite(reason);
        return nullptr;
    }
    const bool text = content == OutputContent::Text;
    bool opened = false;
    switch (file->facts_.kind) {
        case PathKind::Missing:
        case PathKind::RegularFile:
            opened = file->openFile(text, access, error);
            break;
        case PathKind::StandardOutput:
        case PathKind::StandardError:
        case PathKind::Device:
        case PathKind::Fifo:
        case PathKind::Socket:
            // Binary is passed as the opposite of text, so every binary output to a stream goes
            // through the terminal check.
            opened = file->openStream(text, !text, access, error);
            break;
        case PathKind::Directory:
        case PathKind::Other:
            // Directories and other kinds leave opened false, so open returns null with this
            // error.
            error = file->cannotWrite(std::string("it is ") + platform::describe(file->facts_.kind));
            break;
    }
    return opened ? std::move(file) : nullptr;
}

namespace {

// A stale temporary of an earlier process with our number is left alone.
constexpr int kMaxNameAttempts = 100;

// The folder as a person writes it: "." for none, no trailing separator.
std::string shownFolder(const std::string& folder) {
    if (folder.empty()) return ".";
    // "out/" becomes "out"; a one-character folder such as "/" is kept as it is.
    return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

}  // namespace

bool OutputFile::openFile(bool text, OutputAccess access, std::string& error) {
    std::string reason;
    if (!platform::writableIfThere(facts_.file, reason)) {
        error = cannotWrite(reason);
        return false;
    }
    // Hidden, beside the file, so that the rename stays on one file system.
    const std::string folder = platform::folderOf(facts_.file);
    // With folderOf giving "out/" for "out/a.csv" and process 4321, the stem is
    // "out/.a.csv.partial-4321".
    const std::string stem = folder + "." + facts_.file.substr(folder.size()) + ".partial-" +
                             std::to_string(platform::processId());
    bool taken = true;
    // Stops at the first name created, at a failure other than the name being taken, or after 100
    // names; later tries add "-1", "-2" and so on.
    for (int attempt = 0; fd_ < 0 && taken && attempt < kMaxNameAttempts; ++attempt) {
        const std::string name = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        // Creation and the registration for removal on interrupt both happen while interrupts are
        // held, so none falls between them.
        const platform::InterruptsHeld held;
        fd_ = platform::createNew(name, text, taken, reason);
        if (fd_ >= 0) {
            temporary_ = name;
            interruptToken_ = platform::removeOnInterrupt(temporary_);
        }
    }
    if (fd_ < 0) {
        error = cannotWrite("cannot create a file in '" + shownFolder(folder) + "': " + reason);
        return false;
    }
    platform::keepPermissionsOf(facts_.file, fd_);
    // Another program writes the temporary by fileName(); commit still renames it over the file.
    if (access == OutputAccess::ByName) {
        platform::closeDescriptor(fd_);
        fd_ = -1;
    }
    return true;
}

bool OutputFile::openStream(bool text, bool binary, OutputAccess access, std::string& error) {
    std::string reason;
    const bool standard = facts_.kind == PathKind::StandardOutput || facts_.kind == PathKind::StandardError;
    streamFd_ = standard ? platform::duplicateStandard(facts_.kind, text, reason)
                         : platform::openStream(path_, facts_.kind, text, reason);
    if (streamFd_ < 0) {
        error = cannotWrite(std::string("it is ") + platform::describe(facts_.kind) + ", which " +
                            (standard ? "is closed" : "cannot be opened") + ": " + reason);
        return false;
    }
    if (binary && platform::isTerminal(streamFd_)) {
        error = cannotWrite(std::string(standard ? "standard output" : "it") +
                            " is a terminal, and this output is binary; redirect it to a file or a program");
        return false;
    }
    // Sequential always writes straight to the stream, and Seekable does so only when the stream
    // can seek; ByName, or Seekable on a pipe, goes to a spool.
    if (access == OutputAccess::Sequential || (access == OutputAccess::Seekable && platform::isSeekable(streamFd_))) {
        fd_ = streamFd_;
        streamFd_ = -1;
        return true;
    }
    return openSpool(access, error);
}

bool OutputFile::openSpool(OutputAccess access, std::string& error) {
    std::string reason;
    {
        const platform::InterruptsHeld held;
        fd_ = platform::createSpool(temporary_, reason);
        if (fd_ >= 0) interruptToken_ = platform::removeOnInterrupt(temporary_);
    }
    if (fd_ < 0) {
        // Cleared so the destructor does not try to remove a spool that was never made.
        temporary_.clear();
        error = cannotWrite(reason);
        return false;
    }
    spooled_ = true;
    if (access == OutputAccess::ByName) {
        platform::closeDescriptor(fd_);
        fd_ = -1;
    }
    return true;
}

OutputFile::~OutputFile() {
    closeWriter();
    if (streamFd_ >= 0) platform::closeDescriptor(streamFd_);
    // Covers both the temporary beside the file and the spool.
    if (!committed_ && !temporary_.empty()) platform::removeFile(temporary_);
    platform::forgetOnInterrupt(interruptToken_);
}

std::FILE* OutputFile::stream() {
    if (stream_ == nullptr && fd_ >= 0) {
        // Once the FILE owns the descriptor, fd_ is -1, so closeWriter closes it through fclose
        // alone.
        stream_ = platform::streamOf(fd_, true);
        if (stream_ != nullptr) fd_ = -1;
    }
    return stream_;
}

bool OutputFile::write(const std::string& text, std::string& error) {
    std::FILE* out = stream();
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
        error = cannotWrite(std::strerror(errno));
        return false;
    }
    return true;
}

bool OutputFile::closeWriter() {
    bool closed = true;
    if (stream_ != nullptr) {
        // Flushing and checking the error flag before fclose makes a failed buffered write count
        // as a failed close.
        closed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
        closed = std::fclose(stream_) == 0 && closed;
        stream_ = nullptr;
    } else if (fd_ >= 0) {
        closed = platform::closeDescriptor(fd_);
    }
    fd_ = -1;
    return closed;
}

bool OutputFile::commit(std::string& error) {
    if (!closeWriter()) {
        error = cannotWrite(std::strerror(errno));
        return false;
    }
    std::string reason;
    if (spooled_) {
        // The spool's content goes to the stream, and then only the spool is removed; the device,
        // FIFO or socket stays.
        const bool copied = platform::copyInto(temporary_, streamFd_, reason);
        const bool closed = platform::closeDescriptor(streamFd_);
        streamFd_ = -1;
        if (!copied || !closed) {
            error = cannotWrite(copied ? std::strerror(errno) : reason);
            return false;
        }
        platform::removeFile(temporary_);
    } else if (!temporary_.empty() && !platform::replaceFile(temporary_, facts_.file, reason)) {
        error = cannotWrite(reason);
        return false;
    }
    committed_ = true;
    // Once committed, an interrupt must no longer remove the temporary.
    platform::forgetOnInterrupt(interruptToken_);
    interruptToken_ = -1;
    return true;
}

std::string OutputFile::cannotWrite(const std::string& reason) const {
    // For example: "cannot write 'latest.csv' (a link to 'runs/7.csv'): REASON".
    const std::string link = facts_.linked ? " (a link to '" + facts_.file + "')" : "";
    return "cannot write '" + path_ + "'" + link + ": " + reason;
}

}  // namespace levelscope::host
