// Counts heap allocations and releases made on this thread while a window
// is open. On Linux the process's allocator entries (malloc and its
// relatives, and the global operator new and delete) are replaced by
// forwarding versions, so a module's calls are seen whether they come from C
// or C++ code; under AddressSanitizer its allocator hooks do the counting
// instead. On Windows a DLL carries its own C++ runtime and reaches the heap
// only through its imports, so those imports are pointed at counting
// versions as each library is loaded.
#pragma once

#include <cstdint>

namespace levelscope::host::probe {

struct Counts {
    uint64_t allocations = 0;
    uint64_t releases = 0;

    Counts& operator+=(const Counts& more) {
        allocations += more.allocations;
        releases += more.releases;
        return *this;
    }
};

// Opens the window on this thread with the counts at zero.
void start();
// Closes it and answers what was counted.
Counts stop();
// What has been counted since start(), window still open.
Counts current();

// Closes the window for the lifetime of the object, for the host's own work
// (its callback) inside a watched call.
class Paused {
public:
    Paused();
    ~Paused();
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

private:
    bool wasCounting_;
};

// Makes a freshly loaded library's allocations count (on Windows; on Linux
// they count already).
void watchLibrary(void* library);

// Whether the counting is wired into the allocator of this process.
bool wired();

}  // namespace levelscope::host::probe
