// The instance's own copies of timed events, kept in the order they fall due
// and measured from the instance's sample clock, which the queue keeps.
#pragma once

#include <cstdint>

#include "frame/due_heap.h"
#include "frame/queued_event.h"

namespace levelscope {

// Events are due in the order of each stamp's signed distance from the
// clock, d = (int32_t)(stamp - clock): late ones (d < 0, a stamp 2^31 ahead
// included) first, then by how far ahead; equal d in order of arrival.
// Measured from one clock, that is a total order however far apart the
// stamps are. The queue keeps a 64-bit clock beside the host's 32-bit one
// and stores each event's due sample on it, so processing a block, which
// moves every d by the same amount, never touches a queued event.
//
// Events that arrive in time order, as hosts send automation, are appended
// to a sorted list in constant time, and one due before the whole list goes
// on its front; the others go into a heap (DueHeap)
// whose insert and removal of the first are O(log n) in the worst case and
// never allocate. The due event is the earlier of the two fronts.
class EventQueue {
public:
    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;
    ~EventQueue();

    // The instance's sample clock (the host's 32-bit one).
    uint32_t clock() const { return static_cast<uint32_t>(clock_); }

    // Copies the first five fields of source (never its link) into a node
    // and queues it behind every event due before it or on the same sample.
    // A deferred call's routine is the caller's to set in the node.
    // Returns the node, or null when no memory could be had for it.
    QueuedEvent* insert(const Event& source);

    bool empty() const { return listHead_ == nullptr && heap_.empty(); }
    // The event due first, or null.
    QueuedEvent* front() const;
    // Samples from the clock until node falls due; 0 or less: due now.
    int64_t untilDue(const QueuedEvent& node) const { return node.due - clock_; }

    // Unlinks the front event; the caller hands it back with recycle().
    QueuedEvent* popFront();

    // Returns a handled node to the free list for insert() to reuse, so the
    // audio thread never frees memory.
    void recycle(QueuedEvent* node);

    // The clock moves on by samples of processed audio: every d moves by as
    // much, and the order holds without work.
    void advance(uint32_t samples) { clock_ += samples; }

    // The clock jumps to a value the host names (open, resume). With
    // raiseLate, every stamp behind the new clock is first raised to it.
    // Then every event is measured afresh and the queue sorted by the new
    // distances, stably, without allocating.
    void moveClock(uint32_t clock, bool raiseLate);

private:
    void placeInOrder(QueuedEvent* node);
    QueuedEvent* drain();

    // The unwrapped clock; its low 32 bits are the host's clock. It starts
    // 2^32 up so that a due sample 2^31 behind it stays positive.
    int64_t clock_ = int64_t{1} << 32;
    uint64_t arrivals_ = 0;
    QueuedEvent* listHead_ = nullptr;
    QueuedEvent* listTail_ = nullptr;  // last of the in-order list; null when it is empty
    DueHeap heap_;
    uint64_t nodesMade_ = 0;
    QueuedEvent* freeList_ = nullptr;
};

}  // namespace levelscope
