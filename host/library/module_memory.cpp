/*
 * Reads memory behind pointers a module handed over. Each piece is copied through
 * platform::readOwnMemory into a stack buffer, and any failed copy answers false.
 */
#include "host/library/module_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/library/platform.h"

namespace levelscope::host {

bool isReadable(const void* address, size_t size) {
    if (address == nullptr) return false;
    char chunk[4096];
    const char* at = static_cast<const char*>(address);
    while (size > 0) {
        const size_t n = std::min(size, sizeof chunk);
        if (!platform::readOwnMemory(at, chunk, n)) return false;
        at += n;
        size -= n;
    }
    return true;
}

bool readModuleText(const char* text, std::string& out, size_t limit) {
    out.clear();
    if (text == nullptr) return false;
    char chunk[4096];
    uintptr_t at = reinterpret_cast<uintptr_t>(text);
    while (out.size() < limit) {
        // Never ask across a page boundary: the page after the terminator
        // may well be unmapped.
        const size_t toPageEnd = platform::pageSize() - (at % platform::pageSize());
        // For example, with 4096-byte pages and text at 0x1FF0, the first read takes 16 bytes, up
        // to the page end.
        const size_t n = std::min({toPageEnd, sizeof chunk, limit - out.size()});
        if (!platform::readOwnMemory(reinterpret_cast<const void*>(at), chunk, n)) return false;
        const void* zero = std::memchr(chunk, 0, n);
        if (zero != nullptr) {
            out.append(chunk, static_cast<const char*>(zero) - chunk);
            return true;
        }
        out.append(chunk, n);
        at += n;
    }
    // When the limit is reached with no terminator, the answer is false, with out holding the
    // first limit bytes.
    return false;
}

}  // namespace levelscope::host
