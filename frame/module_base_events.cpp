// ModuleBase: queuing timed events and cutting each audio block at their
// stamps, so that whatever an event changes takes effect at its own sample.
#include "frame/module_base.h"

namespace levelscope {

bool ModuleBase::addEvent(const Event& source) {
    if (source.type == EventType_DeferredCall) return false;
    return events_.insert(source) != nullptr;
}

void ModuleBase::runDeferred(uint32_t clock, DeferredRoutine routine) {
    const Event event{clock, EventType_DeferredCall, 0, 0, nullptr, nullptr};
    QueuedEvent* node = events_.insert(event);
    if (node != nullptr) node->routine = routine;
}

void ModuleBase::processBlock(int32_t offset, int32_t frames) {
    // Pins that read a sample while an event is handled may look only at
    // what this call covers.
    spanFirst_ = static_cast<uint32_t>(offset);
    spanLength_ = static_cast<uint32_t>(frames);
    sliceBlock(offset, frames);
    spanFirst_ = spanLength_ = 0;
}

void ModuleBase::sliceBlock(int32_t offset, int32_t frames) {
    uint32_t remaining = static_cast<uint32_t>(frames);
    while (QueuedEvent* next = events_.front()) {
        // An event already due (late ones included) is handled before the
        // next sample; distances are 64-bit, so none wraps into a count.
        const int64_t until = events_.untilDue(*next);
        const uint32_t slice = until <= 0 ? 0 : until < remaining ? static_cast<uint32_t>(until) : remaining;
        if (slice != 0) {
            runRoutine(offset, static_cast<int32_t>(slice));
            events_.advance(slice);
            remaining -= slice;
            if (remaining == 0) return;  // the event waits for a later block
            offset += static_cast<int32_t>(slice);
        }
        QueuedEvent* due = events_.popFront();
        Event event = due->asEvent();
        DeferredCall call{this, nullptr};
        if (event.type == EventType_DeferredCall) {
            call.routine = due->routine;
            event.pointer = &call;
        }
        // Back on the free list first: whatever the handler queues may reuse it.
        events_.recycle(due);
        handleEvent(event);
    }
    runRoutine(offset, static_cast<int32_t>(remaining));
    events_.advance(remaining);
}

void ModuleBase::handleEvent(Event& event) {
    switch (event.type) {
        case EventType_PinStatusChange: {
            // A pin index the table does not hold (or no table yet) is
            // dropped: nothing to write and nobody to tell.
            const uintptr_t index = pointerAsValue(event.pointer);
            if (index >= static_cast<uintptr_t>(pinCount())) break;
            getPin(static_cast<int32_t>(index))->applyStatusChange(event.value1, event.value2);
            break;
        }
        case EventType_Message:
            onMessageEvent(event.timeStamp, event.value1, static_cast<int16_t>(event.value2 & 0xFFFF));
            break;
        case EventType_DeferredCall: {
            auto* closure = static_cast<DeferredCall*>(event.pointer);
            event.pointer = nullptr;
            if (closure != nullptr && closure->module != nullptr && closure->routine != nullptr)
                (closure->module->*closure->routine)();
            break;
        }
        default:
            break;
    }
}

void ModuleBase::resume() {
    // What the clock left behind while the host did not call is due at once,
    // in the order it was queued.
    events_.moveClock(static_cast<uint32_t>(callHost(HostOp_GetSampleClock, 0, 0, nullptr, 0.0f)), true);
}

}  // namespace levelscope
