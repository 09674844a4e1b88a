#include "careless_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"

namespace levelscope::fuzz {
namespace {

// Where a careless host's buffers go: a few read-write pages with 16 GiB of
// address space on either side that nothing may touch. A buffer is placed to
// end exactly where the space after begins, so any element a 32-bit index
// can name past its end, and any a negative 32-bit index names before the
// pages, faults: AddressSanitizer reports the stray read with its stack
// instead of it landing quietly in other memory. The space is reserved, not
// backed, once per process.
class GuardedArena {
public:
    static constexpr size_t kUsable = 2 * 4096;  // more than a buffer and its guard samples
    static constexpr size_t kSpace = size_t{16} << 30;

    GuardedArena() {
        void* all = mmap(nullptr, kSpace + kUsable + kSpace, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (all == MAP_FAILED) {
            std::perror("reserving the careless host's guarded buffers");
            std::abort();
        }
        usable_ = static_cast<float*>(static_cast<void*>(static_cast<char*>(all) + kSpace));
        if (mprotect(usable_, kUsable, PROT_READ | PROT_WRITE) != 0) {
            std::perror("opening the careless host's guarded buffers");
            std::abort();
        }
    }
    // count floats ending where the inaccessible space begins; the rest of
    // the pages before them holds guard samples.
    float* place(size_t count) {
        const size_t floats = kUsable / sizeof(float);
        const float guard = floatFromBits(kGuardBits);
        for (size_t i = 0; i < floats; ++i) usable_[i] = guard;
        return usable_ + floats - count;
    }
    // Whether the guard samples before the last place(count) are untouched.
    bool intactBefore(size_t count) const {
        const size_t floats = kUsable / sizeof(float);
        for (size_t i = 0; i + count < floats; ++i)
            if (bitsOf(usable_[i]) != kGuardBits) return false;
        return true;
    }

private:
    float* usable_ = nullptr;
};

GuardedArena& arenaFor(BufferId id) {
    static GuardedArena a, b;
    return id == BufferId::B ? b : a;
}

}  // namespace

void CarelessBuffers::moveIn(const View& input, const View& output, BufferPool& real, void* inputVariable,
                             void* outputVariable, size_t span) {
    const View views[2] = {input, output};
    for (BufferId id : {BufferId::A, BufferId::B}) {
        Moved& m = moved_[id == BufferId::B];
        m = Moved{};
        int32_t first = kCapacity, end = 0;
        for (const View& v : views) {
            if (v.buffer != id) continue;
            first = std::min(first, v.shift);
            end = std::max(end, v.shift + static_cast<int32_t>(span));
        }
        if (end == 0) continue;
        CHECK(end <= kCapacity, "a careless call of %zu samples beyond the buffers", span);
        m = Moved{id, first, end - first, arenaFor(id).place(static_cast<size_t>(end - first))};
        std::memcpy(m.at, real.data(id) + first, static_cast<size_t>(m.count) * sizeof(float));
    }
    for (const View* v : {&input, &output}) {
        float* address = nullptr;
        if (v->connected()) {
            const Moved& m = moved_[v->buffer == BufferId::B];
            address = m.at + (v->shift - m.first);
        }
        std::memcpy(v == &input ? inputVariable : outputVariable, &address, sizeof address);
    }
}

void CarelessBuffers::moveBack(BufferPool& real) {
    for (const Moved& m : moved_) {
        if (m.id == BufferId::None) continue;
        CHECK(arenaFor(m.id).intactBefore(static_cast<size_t>(m.count)),
              "a careless call wrote before the samples of buffer %c it was given", "-AB"[static_cast<int>(m.id)]);
        std::memcpy(real.data(m.id) + m.first, m.at, static_cast<size_t>(m.count) * sizeof(float));
    }
}

}  // namespace levelscope::fuzz
