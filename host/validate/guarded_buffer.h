// One audio pin's buffer as a careless host hands it in: for each call just
// the samples the call covers, flush against address space nobody may
// touch, so that a read or write outside them ends the check's process.
#pragma once

#include <cstddef>

namespace levelscope::host::validate {

class GuardedBuffer {
public:
    // Room for at least floats samples, with guardBytes of untouchable
    // address space before and after.
    GuardedBuffer(size_t floats, size_t guardBytes);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool mapped() const { return memory_ != nullptr; }
    size_t floats() const { return bytes_ / sizeof(float); }
    float* all() { return memory_; }
    // Where length samples go: ending where the guard after begins, or
    // starting where the guard before ends.
    float* place(size_t length, bool atEnd) { return atEnd ? memory_ + floats() - length : memory_; }

private:
    size_t guard_;
    size_t bytes_ = 0;
    float* memory_ = nullptr;
};

}  // namespace levelscope::host::validate
