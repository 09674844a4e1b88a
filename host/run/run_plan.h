// What `run` is about to do, worked out before the first block: the
// instances (one per channel and ballistics), what each starts with, and
// the list changes at their samples and the instances they go to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/module_host/module_description.h"
#include "host/run/audio_io.h"
#include "host/run/run_options.h"
#include "host/run/run_settings.h"
#include "host/session/instance_plan.h"

namespace levelscope::host {

struct TimedChange {
    uint64_t sample;
    int32_t pin;
    int32_t item;
    std::string label;              // "Ballistics=PPM", or "VU: Ballistics=PPM" for some instances only
    std::vector<size_t> instances;  // the instances it goes to, by index; empty: every one
};

struct RunPlan {
    ModuleDescription module;  // as the throwaway instance declared it
    double rate = 48000.0;     // the audio's, which every instance runs at
    size_t channels = 1;       // of the audio, each metered by its own instances
    uint64_t audioFrames = 0;
    uint64_t tailFrames = 0;   // silence after the audio, with the input stopped
    int32_t block = 1024;      // samples per process call
    std::vector<InstancePlan> instances;
    std::vector<TimedChange> changes;  // sorted by sample
    std::vector<TimedChange> inputChanges;  // the input's status (item), sorted by sample

    uint64_t totalFrames() const { return audioFrames + tailFrames; }
};

// False with a one-line reason when a time or an instance named in --at is
// not in this run.
bool planRun(const RunOptions& options, const ModuleDescription& module, const StartSettings& start,
             const AudioSource& source, RunPlan& plan, std::string& error);

// The instances' labels, in their order.
std::vector<std::string> instanceLabels(const RunPlan& plan);

}  // namespace levelscope::host
