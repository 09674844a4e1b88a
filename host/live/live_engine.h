// The real-time half of `live`: what happens in one period of the server.
// The input's status follows its port's connections, changes the user asks
// for and those planned with --at become events on the server's clock, and
// every instance plays the period through the session's steps (a sleeping
// instance is not called). Inputs, outputs and what happened go to the
// other threads through rings; period() allocates nothing, locks nothing,
// prints nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/live/ring.h"
#include "host/session/session_instance.h"

namespace levelscope::host {

// A change planned before the start, at a sample counted from it.
struct PlannedChange {
    uint64_t sample;
    int32_t pin;
    int32_t item;
    std::vector<size_t> instances;  // empty: every one
};

// A change the user asks for while it plays, sent at the next period.
struct LiveCommand {
    int32_t pin;
    int32_t item;
    int32_t instance;  // -1: every one
};

enum class LiveEventKind : int32_t {
    Started,      // the first period metered; sample 0
    InputStatus,  // index: the channel, value: its status
    Change,       // index: the instance, or -1 for every one; pin and item
    Asleep,       // index: the instance; sample: the first not processed
    Awake,        // index: the instance; sample: the first processed again
    PeriodSize,   // value: the server's new period
    Rate,         // value: the server's new rate
    Lost,         // a ring was full: what followed is not complete
};

// What the real-time side tells the others, stamped on both clocks.
struct LiveEvent {
    LiveEventKind kind;
    int32_t index;
    int32_t pin;
    int32_t value;
    uint64_t sample;     // counted from the first period metered
    uint32_t frameTime;  // the server's clock
};

// Leads each period's audio in the data ring: then the inputs, a channel
// after another, then the outputs, an instance after another.
struct BlockHeader {
    uint64_t position;
    uint32_t frameTime;
    uint32_t frames;
};

class LiveEngine {
public:
    // The largest period whose buffers are made before the start; a server
    // rarely goes beyond 8192.
    static constexpr size_t kMaxPeriod = 8192;

    LiveEngine() = default;
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;

    // Starts the instances at the server's rate and period. frames: stop
    // after this many samples (rounded up to a period); 0: never.
    bool start(const ModuleLibrary& library, const ModuleDescription& module, const std::vector<InstancePlan>& plans,
               size_t channels, double rate, size_t period, std::vector<PlannedChange> changes, uint64_t frames,
               std::string& error);
    // From now on periods are metered.
    void arm() { armed_.store(true, std::memory_order_release); }

    // One period of n samples starting at the server's frameTime: the
    // inputs of every channel and whether its port has a connection.
    // Answers whether this was the first period metered.
    bool period(uint32_t frameTime, size_t n, const float* const* inputs, const bool* connected);
    // Between periods (the server calls them so): a new period or rate.
    bool periodSizeChanged(size_t n);
    void rateChanged(double rate);

    // The user's side.
    bool post(const LiveCommand& command) { return commands_->write(&command, sizeof command); }
    bool nextEvent(LiveEvent& event) { return events_->read(&event, sizeof event); }
    // The next period's audio when all of it is there.
    bool nextBlock(BlockHeader& header, std::vector<std::vector<float>>& inputs,
                   std::vector<std::vector<float>>& outputs);
    bool done() const { return done_.load(std::memory_order_acquire); }
    bool lost() const { return lost_.load(std::memory_order_acquire); }

    size_t channels() const { return channels_; }
    size_t instanceCount() const { return instances_.size(); }
    // Closes the instances; call once the server no longer calls period().
    std::vector<InstanceReport> finish() { return finishInstances(instances_); }

private:
    void addDue(size_t k, const Due& due);
    void note(const LiveEvent& event);
    void handOver(uint32_t frameTime, size_t n);

    const ModuleDescription* module_ = nullptr;
    size_t channels_ = 0;
    std::vector<SessionInstance> instances_;
    std::vector<std::vector<Due>> startDue_;
    std::vector<std::vector<Due>> due_;  // this period's, per instance, at most kMaxDue
    std::vector<size_t> dueCount_;
    std::vector<std::vector<float>> outputs_;
    // The period's input, taken at once: the server may hand out another
    // client's buffer, and what is metered must be what is recorded.
    std::vector<std::vector<float>> inputs_;
    std::vector<const float*> inputPointers_;
    std::vector<std::vector<size_t>> ofChannel_;  // the instances of each channel
    std::unique_ptr<bool[]> connected_;
    std::vector<PlannedChange> changes_;
    size_t nextChange_ = 0;
    uint64_t position_ = 0;
    uint64_t lastFrame_ = 0;
    size_t period_ = 0;
    uint32_t nextClock_ = 0;  // where the server's clock stands after the last period, if nothing is skipped
    bool started_ = false;
    std::unique_ptr<Ring> commands_, events_, data_;
    std::atomic<bool> armed_{false}, done_{false}, lost_{false};
};

}  // namespace levelscope::host
