// The parts of the output-path layer that are the same on every system.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/library/platform_outputs.h"

namespace levelscope::host::platform {

// What the output-path rules call each kind of path in their messages;
// only the word for a FIFO differs on Windows.
const char* describe(PathKind kind) {
#if defined(_WIN32)
    constexpr const char* kFifo = "a pipe";
    constexpr const char* kOther = "neither a file nor a device or pipe";
#else
    constexpr const char* kFifo = "a FIFO";
    constexpr const char* kOther = "neither a file nor a device, FIFO or socket";
#endif
    switch (kind) {
        case PathKind::Missing: return "a new file";
        case PathKind::RegularFile: return "a file";
        case PathKind::Directory: return "a directory";
        case PathKind::StandardOutput: return "standard output";
        case PathKind::StandardError: return "standard error";
        case PathKind::Device: return "a device";
        case PathKind::Fifo: return kFifo;
        case PathKind::Socket: return "a socket";
        // Other, and any value outside the listed enumerators, falls out of the switch to kOther.
        case PathKind::Other: break;
    }
    return kOther;
}

bool copyInto(const std::string& name, int descriptor, std::string& reason) {
    std::FILE* from = std::fopen(name.c_str(), "rb");
    if (from == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    std::vector<char> chunk(1 << 16);
    bool copied = true;
    for (;;) {
        // errno is cleared before each read so that a failure that sets no errno gets the fixed
        // text instead of a stale one.
        errno = 0;
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), from);
        // The write comes before the short-read test, so the bytes of a last, short chunk are
        // still written before the loop ends.
        if (n > 0 && !writeAll(descriptor, chunk.data(), n)) {
            reason = errno != 0 ? std::strerror(errno) : "the output took no more data";
            copied = false;
            break;
        }
        // A short read means end of file or an error, and ferror tells them apart; plain end of
        // file leaves copied true. With 64 KiB chunks, a 100000-byte file is read as 65536 and
        // then 34464 bytes, and the second read ends the loop.
        if (n < chunk.size()) {
            if (std::ferror(from)) {
                reason = errno != 0 ? std::strerror(errno) : "cannot read the finished output back";
                copied = false;
            }
            break;
        }
    }
    // Reached on every path once the file is open, including after a failed write.
    std::fclose(from);
    return copied;
}

}  // namespace levelscope::host::platform
