// The queued events that arrived out of time order, as a 4-ary min-heap by
// (due sample, arrival). Insert and removal of the first are O(log n) in the
// worst case. The heap's slots are pairs of a due sample and a node, four
// siblings to a cache line, in chunks that double in size and never move:
// a removal reads one line per level, about log4(n) of them, where a heap
// of linked nodes loads one node per step down two spines.
#pragma once

#include <cstdint>

#include "frame/queued_event.h"

namespace levelscope {

class DueHeap {
public:
    DueHeap() = default;
    DueHeap(const DueHeap&) = delete;
    DueHeap& operator=(const DueHeap&) = delete;
    ~DueHeap();

    bool empty() const { return size_ == 0; }
    QueuedEvent* top() const { return size_ == 0 ? nullptr : slot(0).node; }

    // Makes room for count events; false when no memory could be had. The
    // only call that allocates: the queue makes room whenever it makes a
    // node, so push never needs to.
    bool reserve(uint64_t count);
    void push(QueuedEvent* node);
    QueuedEvent* pop();

private:
    struct alignas(16) Slot {
        int64_t due;
        QueuedEvent* node;
    };
    static constexpr uint64_t kArity = 4;
    struct alignas(64) Siblings {
        Slot slots[kArity];
    };
    // Chunk c holds kFirstChunk << c slots; the root sits at slot kArity - 1,
    // so that the children of every parent share one Siblings.
    static constexpr uint64_t kFirstChunk = 256;
    static constexpr uint64_t kRootOffset = kArity - 1;
    static constexpr int kMaxChunks = 48;

    Slot& slot(uint64_t index) const;
    static bool earlier(const Slot& a, const Slot& b) {
        return a.due < b.due || (a.due == b.due && a.node->arrival < b.node->arrival);
    }

    Siblings* chunks_[kMaxChunks] = {};
    int chunkCount_ = 0;
    uint64_t capacity_ = 0;
    uint64_t size_ = 0;
};

}  // namespace levelscope
