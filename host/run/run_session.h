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
#include "host/module_host/pin_info.h"

namespace levelscope::host {

struct TimedChange {
    uint64_t sample;
    int32_t pin;
    int32_t item;
    std::string label;              // "Ballistics=PPM", or "VU: Ballistics=PPM" for some instances only
    std::vector<size_t> instances;  // the instances it goes to, by index; empty: every one
};

struct InstancePlan {
    size_t channel = 0;
    std::vector<std::pair<int32_t, int32_t>> settings;  // list pin -> item, from the start
    std::string label;
    int32_t ballistics = -1;  // the Ballistics item it started with; -1 when the module has no such list
};

// The instances `--at ...@WHICH` reaches. WHICH is a column number (1 for
// the first instance, as in the summary, the CSV and the WAV channels), an
// instance's label ("PPM", "ch2 PPM"), or an item of the Ballistics list,
// which takes every instance that started with it, on every channel; names
// match as list items do. On success chosen holds the indices in order and
// name the selection as the module spells it, for labels; otherwise error
// is one line that names the argument (where) and says what WHICH may be in
// this run. ballisticsItems may be empty.
bool selectInstances(const std::string& which, const std::vector<InstancePlan>& instances,
                     const std::vector<std::string>& ballisticsItems, const std::string& where,
                     std::vector<size_t>& chosen, std::string& name, std::string& error);

struct RunPlan {
    double rate = 48000.0;
    int32_t block = 1024;
    size_t channels = 1;
    uint64_t audioFrames = 0;
    uint64_t tailFrames = 0;
    std::vector<PinInfo> pins;  // as the first instance declared them
    int32_t inputPin = -1;      // first audio input
    int32_t outputPin = -1;     // first audio output
    std::vector<InstancePlan> instances;
    std::vector<TimedChange> changes;  // sorted by sample

    uint64_t totalFrames() const { return audioFrames + tailFrames; }
};

struct SleepSpan {
    uint64_t start;  // first sample not processed
    uint64_t end;    // first sample processed again (or the end of the run)
};

struct InstanceReport {
    std::string label;
    size_t channel = 0;
    float highest = 0.0f;
    uint64_t highestAt = 0;
    float final = 0.0f;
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
