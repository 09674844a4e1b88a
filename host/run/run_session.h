// Plays audio through module instances the way a host does, block by block:
// one instance per channel and setting, the input Streaming while audio
// plays and Static after its end, list changes as pin-status events at their
// exact samples, sleep requests honoured until something wakes the instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/run/audio_io.h"
#include "host/library/module_library.h"
#include "host/run/run_plan.h"

namespace levelscope::host {

struct SleepSpan {
    uint64_t start;  // first sample not processed
    uint64_t end;    // first sample processed again (or the end of the run)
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

// Receives every block as the run goes: the inputs per channel and the
// meter outputs per instance (a sleeping instance's held value included).
class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
                       const std::vector<std::vector<float>>& outputs, std::string& error) = 0;
};

// Runs the plan to its end. progress gets the finished fraction after each
// block. False with a reason when the module misbehaves in a way the host
// cannot go on from, or a sink fails.
bool runSession(const ModuleLibrary& library, const RunPlan& plan, AudioSource& source,
                const std::vector<BlockSink*>& sinks, std::vector<InstanceReport>& reports, std::string& error,
                const std::function<void(double)>& progress = {});

}  // namespace levelscope::host
