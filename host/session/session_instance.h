// The steps of playing module instances the way a host does, shared by
// `run` (blocks of a file) and `live` (periods of an audio server): start
// the instances, the events each starts with, one block of one instance
// (wake, send, process, sleep, hold) and the tally of what came out. None
// of the per-block steps allocates, so the live host can take them into
// its real-time thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/library/module_library.h"
#include "host/module_host/instance.h"
#include "host/module_host/module_description.h"
#include "host/session/instance_plan.h"

namespace levelscope::host {

struct SleepSpan {
    uint64_t start;  // first sample not processed
    uint64_t end;    // first sample processed again (or the end of the session)
};

// What the summary and the plot say of one instance.
struct InstanceReport {
    std::string label;
    size_t channel = 0;
    float highest = 0.0f;      // NaN when nothing but NaN came out
    uint64_t highestAt = 0;    // the first sample that reached it
    float final = 0.0f;        // the last sample of the run, held while asleep
    uint64_t asleepFrames = 0;
    uint32_t sleepRequests = 0;
    std::vector<SleepSpan> sleeps;
    double processSeconds = 0.0;  // wall time inside the process entry
};

// Something an instance gets at a sample (counted from the session's
// start), in the order it is sent.
struct Due {
    uint64_t sample;
    int32_t pin;
    int32_t status;
    int32_t value;
};

// One instance as a session plays it: its buffers, whether it sleeps and
// what it showed last.
struct SessionInstance {
    std::unique_ptr<Instance> instance;
    std::vector<PinInfo> pins;
    std::vector<float> input;
    std::vector<float> output;
    std::vector<float> silence;  // for audio inputs beyond the first
    std::vector<float> scratch;  // for audio outputs beyond the first
    bool asleep = false;
    float held = 0.0f;  // the last sample written, what a sleeping instance shows
    InstanceReport report;
};

// Creates an instance for each plan, checks that it declares the pins the
// module described, announces rate and block and opens it, with buffers
// for blocks of up to capacity samples. False with a reason when an
// instance cannot be had or disagrees with the others.
bool startInstances(const ModuleLibrary& library, const ModuleDescription& module,
                    const std::vector<InstancePlan>& plans, double rate, int32_t block, size_t capacity,
                    std::vector<SessionInstance>& instances, std::string& error);

// What an instance hears at sample 0: the input's status first, then its
// own settings.
std::vector<Due> startEvents(const ModuleDescription& module, const InstancePlan& plan, int32_t inputStatus);

// What became of an instance in one block.
struct BlockOutcome {
    bool woke = false;        // it slept and something due woke it
    bool fellAsleep = false;  // it asked to sleep: no calls from the next block on
};

// One block of n samples of one instance at clock: a sleeping instance
// with nothing due is not called and shows its held value; otherwise it is
// woken if asleep, hears the events due (all within the block, in order),
// processes the input and keeps its last output. The outputs go to output.
BlockOutcome playBlock(SessionInstance& instance, uint32_t clock, const float* input, size_t n, const Due* events,
                       size_t eventCount, float* output);

// Tells an instance the host's clock moved other than by the samples it
// processed (a live session's first period on the server's clock, or a
// period the server skipped): through Resume, which makes a module read
// the clock anew. A sleeping instance hears it when it wakes.
void followClock(SessionInstance& instance, uint32_t clock);

// Notes the highest output and the last one of a block starting at position.
void tallyBlock(InstanceReport& report, uint64_t position, const float* output, size_t n);

// Closes every instance and gives its report.
std::vector<InstanceReport> finishInstances(std::vector<SessionInstance>& instances);

}  // namespace levelscope::host
