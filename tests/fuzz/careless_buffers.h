// The buffers of a careless host: for one process call, each buffer a
// connected view uses is copied into guarded memory holding just the
// samples the call covers, so that any read or write past them faults where
// AddressSanitizer sees it, instead of landing quietly in the next sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meter_model.h"

namespace levelscope::fuzz {

class CarelessBuffers {
public:
    // Copies the samples the views reach in a call of span samples from the
    // host's buffers into the guarded ones, and writes their addresses into
    // the two audio pins' variables.
    void moveIn(const View& input, const View& output, BufferPool& real, void* inputVariable, void* outputVariable,
                size_t span);
    // Checks the guard samples before each copy and copies the samples back;
    // the caller writes the host's own addresses into the variables again.
    void moveBack(BufferPool& real);

private:
    struct Moved {
        BufferId id = BufferId::None;
        int32_t first = 0;  // the buffer's element at the start of the copy
        int32_t count = 0;
        float* at = nullptr;
    };
    Moved moved_[2];
};

}  // namespace levelscope::fuzz
