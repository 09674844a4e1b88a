// The instance's own copies of timed events, kept sorted by stamp.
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

// One queued event. The closure of a deferred call lives inside the node, so
// scheduling, running and discarding one never touches the heap on its own.
struct QueuedEvent {
    Event event;
    DeferredCall closure;
    QueuedEvent* next;
};

class EventQueue {
public:
    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;
    ~EventQueue();

    // Copies the first five fields of source (never its link) into a node
    // and inserts it behind every event stamped at or before it (in clock
    // order, wrap included), so events with equal stamps keep their order of
    // arrival. An event not before the last one goes straight on the end:
    // hosts send automation in time order, often one event per sample.
    // Returns the node, or null when no memory could be had for it.
    QueuedEvent* insert(const Event& source);

    bool empty() const { return head_ == nullptr; }
    QueuedEvent* front() const { return head_; }

    // Unlinks the first event; the caller hands it back with recycle().
    QueuedEvent* popFront();

    // Returns a handled node to the free list for insert() to reuse, so the
    // audio thread never frees memory.
    void recycle(QueuedEvent* node);

    // Raises every stamp before clock (in clock order) to clock. The raised
    // events were the front of the queue, so it stays sorted.
    void restampBefore(uint32_t clock);

private:
    QueuedEvent* head_ = nullptr;
    QueuedEvent* tail_ = nullptr;  // last queued event; null when empty
    QueuedEvent* freeList_ = nullptr;
};

}  // namespace levelscope
