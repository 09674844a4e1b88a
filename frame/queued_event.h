// One event in an instance's queue, as the queue and the heap beside it
// keep it.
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

// One queued event, 48 bytes on 64-bit builds: what ordering reads comes
// first, then the host's event less its link. A deferred call carries no values, so its
// routine takes their place, and scheduling, running and discarding one
// never allocates on its own.
struct QueuedEvent {
    // Where the event falls due on the queue's unwrapped clock, and its place
    // among events due on the same sample (the order they arrived in).
    int64_t due;
    uint64_t arrival;
    // The in-order list's link, or the free list's.
    QueuedEvent* next;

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
static_assert(sizeof(QueuedEvent) <= 64, "a queued event fits in a cache line");

}  // namespace levelscope
