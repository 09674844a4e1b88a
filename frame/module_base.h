// The base of every module: the record handed to the host, the dispatcher,
// the pin table, the event queue and the block loop that joins them.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/event_queue.h"
#include "frame/pin.h"
#include "levelscope/module_abi.h"

namespace levelscope {

class ModuleBase;

// The one routine a module runs over each slice of a block.
using ProcessRoutine = void (ModuleBase::*)(int32_t offset, int32_t frames);

// Bounds the pin table whatever a host reports or a module declares.
constexpr int32_t kMaxPins = 65536;

constexpr float kDefaultSampleRate = 44100.0f;
constexpr int32_t kDefaultBlockSize = 1024;

class ModuleBase {
public:
    explicit ModuleBase(HostCallback callback);
    ModuleBase(const ModuleBase&) = delete;
    ModuleBase& operator=(const ModuleBase&) = delete;

    // When the host closes an instance, dispatcherEntry deletes it through
    // this base.
    virtual ~ModuleBase() = default;

    // ---- The hooks a module overrides, with what a module that overrides
    // none of them gets. Their order is ours to choose: the binary interface
    // fixes the layout of ModuleStruct and nothing behind its object
    // pointer, which hosts never look into; they reach a module only
    // through its two plain entries (dispatcherEntry, processEntry). So no
    // slot is kept for a host's sake.

    // The module's name and kind, and its pins one index at a time; false
    // past the last (and for a module that declares nothing).
    virtual bool getModuleProperties(ModuleProperties&) { return false; }
    virtual bool getPinProperties(int32_t, PinProperties&) { return false; }
    // A pin's status changed, its variable already written.
    virtual void onPlugStateChange(Pin&) {}
    // A message event came due.
    virtual void onMessageEvent(uint32_t /*timeStamp*/, int32_t /*data*/, int16_t /*tag*/) {}
    // Hands a due event to the pin, onMessageEvent or the deferred routine
    // it is for (module_base_events.cpp); a module overrides it only to
    // watch events go by.
    virtual void handleEvent(Event& event);

    // ---- What the dispatcher's opcodes do (the table in module_base.cpp)
    // and the block loop processEntry runs: the same for every module.
    int32_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);
    void open();
    void setSampleRate(float rate);
    void setBlockSize(int32_t size);
    float getSampleRate() const;
    int32_t getBlockSize() const;
    void resume();
    void processBlock(int32_t offset, int32_t frames);

    // The instance behind a record the host hands back, or null for a record
    // that is not one of ours.
    static ModuleBase* from(ModuleStruct* record);
    ModuleStruct* moduleStruct() { return &record_; }

    // Calls the host with this instance's record in front; 0 without a host.
    int32_t callHost(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);

    // The clock lives in the queue, which measures every stamp from it.
    uint32_t sampleClock() const { return events_.clock(); }
    // Queued events stay where their stamps put them on the new clock.
    void setSampleClock(uint32_t clock) { events_.moveClock(clock, false); }

    template <class Module>
    void setProcessRoutine(void (Module::*routine)(int32_t, int32_t)) {
        routine_ = static_cast<ProcessRoutine>(routine);
    }

    // Null for an index outside the table (or before open).
    Pin* getPin(int32_t index);
    int32_t pinCount() const { return pinCount_; }

    // Whether element lies in the part of the host's buffers that the
    // running process call covers, [offset, offset + frames): the only
    // samples the host has vouched for. False outside any process call.
    bool inProcessedSpan(uint32_t element) const {
        return element >= spanFirst_ && element - spanFirst_ < spanLength_;
    }

    // Queues a copy of source. Deferred calls are refused here: only
    // runDeferred makes them, so a closure address never comes from outside.
    // Returns whether the event was queued.
    bool addEvent(const Event& source);
    bool hasPendingEvents() const { return !events_.empty(); }
    void runDeferred(uint32_t clock, DeferredRoutine routine);

    template <class Module>
    void runDeferred(uint32_t clock, void (Module::*routine)()) {
        runDeferred(clock, static_cast<DeferredRoutine>(routine));
    }

private:
    void emptyRoutine(int32_t offset, int32_t frames);
    // processBlock's loop: the block cut at the stamps of queued events.
    void sliceBlock(int32_t offset, int32_t frames);
    void runRoutine(int32_t offset, int32_t frames) { (this->*routine_)(offset, frames); }

    HostCallback hostCallback_;
    ModuleStruct record_;
    float sampleRate_;
    int32_t blockSize_;
    std::unique_ptr<Pin[]> pins_;
    int32_t pinCount_ = 0;
    ProcessRoutine routine_;
    EventQueue events_;
    // The running process call's buffer span; empty between calls.
    uint32_t spanFirst_ = 0;
    uint32_t spanLength_ = 0;
};

// The two plain functions stored in every ModuleStruct.
extern "C" int32_t dispatcherEntry(ModuleStruct* record, int32_t opcode, int32_t index, int32_t value,
                                   void* pointer, float opt);
extern "C" void processEntry(ModuleStruct* record, int32_t offset, int32_t frames);

}  // namespace levelscope
