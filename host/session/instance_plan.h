// The instances a session plays, worked out before the first block: one
// per channel and ballistics, what each starts with and what it is called.
// `run` and `live` name and order them alike, so that a live session's
// columns are those of the offline run of its recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/module_host/module_description.h"

namespace levelscope::host {

struct InstancePlan {
    size_t channel = 0;
    Setting settings;  // list pin -> item, from the start
    std::string label;
    int32_t ballistics = -1;  // the Ballistics item it started with; -1 when the module has no such list
};

// The instances of a session, in the order of the summary, the CSV's meter
// columns and the WAV's channels: for each channel, one per item of
// ballistics, each named after its item ("PPM", "ch2 PPM"). Item -1 stands
// for a module without a Ballistics list (ballisticsPin null): one
// instance per channel, named after the module.
std::vector<InstancePlan> planInstances(size_t channels, const std::vector<int32_t>& ballistics,
                                        const PinInfo* ballisticsPin, const std::string& moduleName,
                                        const Setting& start);

// "input", or "input ch1", "input ch2", ... for audio of several channels.
std::vector<std::string> inputNames(size_t channels);

}  // namespace levelscope::host
