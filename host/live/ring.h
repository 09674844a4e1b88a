// A lock-free ring of bytes between one writing and one reading thread:
// libjack's jack_ringbuffer, owned. The real-time side only ever asks for
// space and copies; nothing here allocates after construction.
#pragma once

#include <cstddef>

namespace levelscope::host {

class Ring {
public:
    // Null ring when the memory cannot be had; locked in memory where the
    // system lets us, so the real-time side never waits on a page fault.
    explicit Ring(size_t bytes);
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    bool valid() const { return ring_ != nullptr; }
    size_t writeSpace() const;
    size_t readSpace() const;
    // Copies all of it or nothing.
    bool write(const void* data, size_t bytes);
    bool read(void* data, size_t bytes);
    bool peek(void* data, size_t bytes) const;

private:
    void* ring_;  // libjack's jack_ringbuffer_t, an unnamed struct that cannot be declared here
};

}  // namespace levelscope::host
