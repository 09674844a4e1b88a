/*
 * Replaces the global operator new and delete so that each thread counts its own allocations and
 * non-null releases, but only while an AllocationCounter is alive; constructing one zeroes both
 * counts and starts counting, and destroying it stops counting, leaving the totals readable.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace levelscope::testing {
namespace {
thread_local bool counting = false;
thread_local size_t allocated = 0;
thread_local size_t released = 0;

void* allocate(size_t size) {
    if (counting) ++allocated;
    // std::malloc(0) may return null, so a zero-byte request asks for one byte and new still
    // returns a distinct pointer rather than throwing.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void release(void* p) {
    // Deleting null frees nothing, so it is not counted as a release.
    if (counting && p != nullptr) ++released;
    std::free(p);
}
}  // namespace

AllocationCounter::AllocationCounter() {
    allocated = released = 0;
    counting = true;
}
AllocationCounter::~AllocationCounter() { counting = false; }
size_t AllocationCounter::allocations() const { return allocated; }
size_t AllocationCounter::releases() const { return released; }

}  // namespace levelscope::testing

void* operator new(size_t size) { return levelscope::testing::allocate(size); }
void* operator new[](size_t size) { return levelscope::testing::allocate(size); }
// The nothrow forms turn allocate's std::bad_alloc into a null return.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return levelscope::testing::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { levelscope::testing::release(p); }
void operator delete[](void* p) noexcept { levelscope::testing::release(p); }
void operator delete(void* p, size_t) noexcept { levelscope::testing::release(p); }
void operator delete[](void* p, size_t) noexcept { levelscope::testing::release(p); }
