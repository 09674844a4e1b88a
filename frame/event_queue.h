// The instance's own copies of timed events, kept in the order they fall due
// and measured from the instance's sample clock, which the queue keeps.
#pragma once

#include <cstdint>

#include "levelscope/module_abi.h"

namespace levelscope {

class ModuleBase;
using DeferredRoutine = void (ModuleBase::*)();

// A member routine scheduled on the instance itself.
struct DeferredCall {
    ModuleBase* module;
    DeferredRoutine routine;
};

// One queued event in one cache line: the fields the walks of the list and
// the heap read come first, then the host's event less its link. A deferred
// call carries no values, so its routine takes their place, and scheduling,
// running and discarding one never touches the heap on its own.
struct alignas(64) QueuedEvent {
    // Where the event falls due on the queue's unwrapped clock, and its place
    // among events due on the same sample (the order they arrived in).
    int64_t due;
    uint64_t arrival;
    // The in-order list's link (or the free list's), or the heap's right child.
    QueuedEvent* next;
    // The heap's left child; the length of the shortest path from this node
    // to a missing child, and the same of the left child, kept here so that
    // a meld walking the right spine never has to load the left child.
    QueuedEvent* left;
    uint32_t rank;
    uint32_t leftRank;

    uint32_t timeStamp;
    int32_t type;
    struct Values {
        int32_t value1;
        int32_t value2;
        void* pointer;
    };
    union {
        Values values;
        DeferredRoutine routine;  // EventType_DeferredCall only
    };

    // The host's record as it was sent; a deferred call's pointer is left
    // for the caller to fill.
    Event asEvent() const {
        if (type == EventType_DeferredCall) return Event{timeStamp, type, 0, 0, nullptr, nullptr};
        return Event{timeStamp, type, values.value1, values.value2, values.pointer, nullptr};
    }
};
static_assert(sizeof(QueuedEvent) == 64, "a queued event fills one cache line");

// Events are due in the order of each stamp's signed distance from the
// clock, d = (int32_t)(stamp - clock): late ones (d < 0, a stamp 2^31 ahead
// included) first, then by how far ahead; equal d in order of arrival.
// Measured from one clock, that is a total order however far apart the
// stamps are. The queue keeps a 64-bit clock beside the host's 32-bit one
// and stores each event's due sample on it, so processing a block, which
// moves every d by the same amount, never touches a queued event.
//
// Events that arrive in time order, as hosts send automation, are appended
// to a sorted list in constant time; the others go into a leftist heap,
// whose insert and removal of the first are O(log n) in the worst case
// with no allocation. The due event is the earlier of the two fronts.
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

    bool empty() const { return listHead_ == nullptr && heap_ == nullptr; }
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
    QueuedEvent* heap_ = nullptr;
    QueuedEvent* freeList_ = nullptr;
};

}  // namespace levelscope
