// ModuleBase: queuing timed events and cutting each audio block at their
// stamps, so that whatever an event changes takes effect at its own sample.
#include "frame/module_base.h"
#include "frame/sample_clock.h"

namespace levelscope {

bool ModuleBase::addEvent(const Event& source) {
    if (source.type == EventType_DeferredCall) return false;
    return events_.insert(source) != nullptr;
}

void ModuleBase::runDeferred(uint32_t clock, DeferredRoutine routine) {
    const Event event{clock, EventType_DeferredCall, 0, 0, nullptr, nullptr};
    QueuedEvent* node = events_.insert(event);
    if (node == nullptr) return;
    node->closure = DeferredCall{this, routine};
    node->event.pointer = &node->closure;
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
    // Clock arithmetic is unsigned 32-bit and wraps by design.
    uint32_t position = sampleClock_;
    const uint32_t end = position + static_cast<uint32_t>(frames);
    uint32_t remaining = static_cast<uint32_t>(frames);

    while (QueuedEvent* next = events_.front()) {
        const uint32_t stamp = next->event.timeStamp;
        // An event already behind the position is due at once; a wrapped
        // difference must never become a frame count.
        uint32_t slice = remaining;
        if (clockBefore(stamp, position)) {
            slice = 0;
        } else if (stamp - position < remaining) {
            slice = stamp - position;
        }
        if (slice != 0) {
            runRoutine(offset, static_cast<int32_t>(slice));
            position += slice;
            remaining -= slice;
            sampleClock_ = position;
            if (remaining == 0) return;  // the event waits for a later block
            offset += static_cast<int32_t>(slice);
        }
        QueuedEvent* due = events_.popFront();
        handleEvent(due->event);
        events_.recycle(due);
    }
    runRoutine(offset, static_cast<int32_t>(remaining));
    sampleClock_ = end;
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
    sampleClock_ = static_cast<uint32_t>(callHost(HostOp_GetSampleClock, 0, 0, nullptr, 0.0f));
    events_.restampBefore(sampleClock_);
}

}  // namespace levelscope
