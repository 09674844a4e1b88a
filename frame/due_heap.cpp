/*
 * Keeps queued event nodes in a 4-ary min-heap ordered by due sample, with earlier arrival winning
 * ties. Only reserve allocates; it adds chunks that each double the last, and slot maps a heap
 * index to its chunk and position. Push sifts the new slot up and pop sifts the former last slot
 * down, so push depends on reserve having made room.
 */
#include "frame/due_heap.h"

#include <new>

namespace levelscope {

DueHeap::~DueHeap() {
    for (int c = 0; c < chunkCount_; ++c) delete[] chunks_[c];
}

DueHeap::Slot& DueHeap::slot(uint64_t index) const {
    // Chunk c starts at kFirstChunk * (2^c - 1), so position + kFirstChunk
    // has its top bit at c + 8.
    const uint64_t shifted = index + kRootOffset + kFirstChunk;
    // Example: index 0 gives shifted 259, whose top bit is 8, so chunk 0 at offset 3 (the root).
    // Indexes 1 to 4 land at offsets 4 to 7, which is one Siblings.
    const int chunk = 63 - __builtin_clzll(shifted) - 8;
    const uint64_t offset = shifted - (kFirstChunk << chunk);
    return chunks_[chunk][offset / kArity].slots[offset % kArity];
}

bool DueHeap::reserve(uint64_t count) {
    while (capacity_ < count) {
        // Chunks already added are kept when this fails.
        if (chunkCount_ == kMaxChunks) return false;
        const uint64_t groups = (kFirstChunk << chunkCount_) / kArity;
        Siblings* chunk = new (std::nothrow) Siblings[groups];
        if (chunk == nullptr) return false;
        chunks_[chunkCount_++] = chunk;
        // After one chunk the capacity is 256 - 3 = 253, because the slots before the root are
        // never used.
        capacity_ = kFirstChunk * ((uint64_t{1} << chunkCount_) - 1) - kRootOffset;
    }
    return true;
}

void DueHeap::push(QueuedEvent* node) {
    const Slot moving{node->due, node};
    uint64_t at = size_++;
    while (at > 0) {
        const uint64_t parent = (at - 1) / kArity;
        Slot& above = slot(parent);
        if (!earlier(moving, above)) break;
        slot(at) = above;
        at = parent;
    }
    slot(at) = moving;
}

QueuedEvent* DueHeap::pop() {
    if (size_ == 0) return nullptr;
    QueuedEvent* first = slot(0).node;
    const Slot moving = slot(--size_);
    if (size_ == 0) return first;
    uint64_t at = 0;
    for (;;) {
        const uint64_t child = kArity * at + 1;
        if (child >= size_) break;
        const uint64_t last = child + kArity - 1 < size_ ? child + kArity - 1 : size_ - 1;
        uint64_t least = child;
        for (uint64_t c = child + 1; c <= last; ++c)
            if (earlier(slot(c), slot(least))) least = c;
        Slot& below = slot(least);
        // Stops once no child is earlier than the moving slot.
        if (!earlier(below, moving)) break;
        slot(at) = below;
        at = least;
    }
    slot(at) = moving;
    // The next first is handled next; its node is far from this one.
    __builtin_prefetch(slot(0).node);
    return first;
}

}  // namespace levelscope
