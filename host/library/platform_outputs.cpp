// What the output-path rules call each kind of path in their messages;
// the same on every system but for the word Windows uses for a FIFO.
#include "host/library/platform_outputs.h"

namespace levelscope::host::platform {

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
        case PathKind::Other: break;
    }
    return kOther;
}

}  // namespace levelscope::host::platform
