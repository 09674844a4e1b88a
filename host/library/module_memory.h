// Reading memory a module handed out without trusting it: an address in a
// record may point anywhere, and a text may have no terminator. A host must
// answer such a module with a reason, not with a crash of its own.
#pragma once

#include <cstddef>
#include <string>

namespace levelscope::host {

// Reads a zero-terminated text at an address the module handed out: false
// when the bytes are unreadable or no terminator comes within limit bytes.
bool readModuleText(const char* text, std::string& out, size_t limit = 65536);

// Whether [address, address + size) can be read by this process.
bool isReadable(const void* address, size_t size);

}  // namespace levelscope::host
