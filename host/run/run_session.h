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
#include "host/session/session_instance.h"

namespace levelscope::host {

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
