/*
 * Answers the output-path questions with POSIX calls. inspectOutputPath stats the path and
 * classifies what is there; for a regular file or for nothing, it then follows symbolic links to
 * the file a replacement must land on. The remaining functions work on C runtime descriptors:
 * createNew makes an exclusive new file, keepPermissionsOf and replaceFile put it in place by
 * rename, createSpool makes a temporary file, and openStream and duplicateStandard open streams.
 * Every descriptor opened here carries close-on-exec, and the text flag goes unused.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/library/platform_outputs.h"

namespace levelscope::host::platform {

namespace {

// The limit Linux itself puts on a chain of symbolic links.
constexpr int kMaxLinkHops = 40;

// The same device and inode number mean the same file, however it was named.
bool sameFile(const struct stat& status, int descriptor) {
    struct stat other {};
    return fstat(descriptor, &other) == 0 && other.st_dev == status.st_dev && other.st_ino == status.st_ino;
}


// Follows path's symbolic links one by one, as far as they go, to the file
// a replacement must land on; the last one may name nothing yet.
bool followLinks(const std::string& path, std::string& file, bool& linked, std::string& reason) {
    std::string at = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (lstat(at.c_str(), &status) != 0) {
            // A missing name ends the chain there: the replacement will create it, as it would for
            // a link to nothing.
            if (errno != ENOENT) {
                reason = std::strerror(errno);
                return false;
            }
            file = at;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            file = at;
            return true;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlink(at.c_str(), target.data(), target.size());
        // A target that fills the whole buffer may have been cut short by readlink, so it is
        // refused as too long.
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
            reason = std::strerror(length < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const std::string next(target.data(), static_cast<size_t>(length));
        // A relative target is resolved against the folder that holds the link, not the current
        // folder: a link out/a pointing to b leads to out/b.
        at = next[0] == '/' ? next : folderOf(at) + next;
        linked = true;
    }
    // Reached only after 40 hops without finding a file that is not a link.
    reason = std::strerror(ELOOP);
    return false;
}

PathKind kindOf(const struct stat& status) {
    // Standard output and error are tested before the file type, so a regular file that stdout is
    // redirected to reports StandardOutput, not RegularFile.
    if (sameFile(status, STDOUT_FILENO)) return PathKind::StandardOutput;
    if (sameFile(status, STDERR_FILENO)) return PathKind::StandardError;
    if (S_ISDIR(status.st_mode)) return PathKind::Directory;
    if (S_ISREG(status.st_mode)) return PathKind::RegularFile;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return PathKind::Device;
    if (S_ISFIFO(status.st_mode)) return PathKind::Fifo;
    if (S_ISSOCK(status.st_mode)) return PathKind::Socket;
    return PathKind::Other;
}

int connectTo(const std::string& path, std::string& reason) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminator, so a path as long as the field is refused.
    if (path.size() >= sizeof address.sun_path) {
        reason = std::strerror(ENAMETOOLONG);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        reason = std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool inspectOutputPath(const std::string& path, PathFacts& facts, std::string& reason) {
    facts = PathFacts{};
    struct stat status {};
    // stat follows links. Only a regular file, or nothing at all, goes on to followLinks to find
    // where a rename must land; other kinds return with file left empty.
    if (stat(path.c_str(), &status) == 0) {
        facts.kind = kindOf(status);
        if (facts.kind != PathKind::RegularFile) return true;
    } else if (errno != ENOENT) {
        reason = std::strerror(errno);
        return false;
    }
    return followLinks(path, facts.file, facts.linked, reason);
}

bool writableIfThere(const std::string& file, std::string& reason) {
    // AT_EACCESS checks with the effective ids. A missing file counts as writable, because nothing
    // there is overwritten.
    if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return true;
    reason = std::strerror(errno);
    return false;
}

int createNew(const std::string& name, bool, bool& taken, std::string& reason) {
    // O_EXCL fails on anything already at the name, a symbolic link included, so taken reports a
    // name in use. The mode 0666 is reduced by the umask.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    taken = fd < 0 && errno == EEXIST;
    if (fd < 0) reason = std::strerror(errno);
    return fd;
}

void keepPermissionsOf(const std::string& file, int descriptor) {
    struct stat existing {};
    if (stat(file.c_str(), &existing) != 0) return;
    // Only the permission bits are copied, and ownership only as root; a failure of either leaves
    // the new file as it was created.
    bool kept = fchmod(descriptor, existing.st_mode & 07777) == 0;
    if (geteuid() == 0) kept = fchown(descriptor, existing.st_uid, existing.st_gid) == 0 && kept;
    static_cast<void>(kept);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // out/a.txt gives out/, and a.txt gives an empty string.
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool replaceFile(const std::string& temporary, const std::string& file, std::string& reason) {
    if (rename(temporary.c_str(), file.c_str()) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

int createSpool(std::string& name, std::string& reason) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated as if it were unset.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/levelscope-spool.XXXXXX";
    // mkostemp replaces the XXXXXX in pattern in place, which is why name is taken from pattern
    // afterwards.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot create a file in the temporary folder: " + std::string(std::strerror(errno));
        return -1;
    }
    name = pattern;
    return fd;
}

int openStream(const std::string& path, PathKind kind, bool, std::string& reason) {
    if (kind == PathKind::Socket) return connectTo(path, reason);
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) reason = std::strerror(errno);
    return fd;
}

int duplicateStandard(PathKind which, bool, std::string& reason) {
    // The copy is placed at 3 or above, so it never takes descriptor 0, 1 or 2.
    const int fd = fcntl(which == PathKind::StandardError ? STDERR_FILENO : STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) reason = std::strerror(errno);
    return fd;
}

bool isTerminal(int descriptor) { return isatty(descriptor) == 1; }

// lseek fails on pipes, FIFOs, sockets and terminals.
bool isSeekable(int descriptor) { return lseek(descriptor, 0, SEEK_CUR) != -1; }

std::FILE* streamOf(int descriptor, bool) { return fdopen(descriptor, "w"); }

bool writeAll(int descriptor, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(descriptor, at, size);
        // A write interrupted by a signal is retried. A write of zero bytes counts as failure, so
        // the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool closeDescriptor(int descriptor) { return close(descriptor) == 0; }

void removeFile(const std::string& name) { unlink(name.c_str()); }

}  // namespace levelscope::host::platform
