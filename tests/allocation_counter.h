// Counts heap allocations made by this thread while a scope is open, through
// replaced global operator new/delete. Used to prove the audio path never
// touches the allocator.
#pragma once

#include <cstddef>

namespace levelscope::testing {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    size_t allocations() const;
    size_t releases() const;
};

}  // namespace levelscope::testing
