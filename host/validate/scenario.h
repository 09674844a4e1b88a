// What the validator plays through a module: input samples and the events
// a host sends with them, and the signals and settings the checks build
// their scenarios from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/module_host/module_description.h"

namespace levelscope::host::validate {

struct RawEvent {
    uint64_t sample;  // from the scenario's start
    int32_t type;
    int32_t value1;
    int32_t value2;
    uintptr_t pointer;
};

struct Scenario {
    float rate = 48000.0f;
    uint32_t startClock = 0;
    std::vector<float> input;
    std::vector<RawEvent> events;  // kept sorted by sample, arrival order among equals

    void status(uint64_t sample, int32_t pin, int32_t status, int32_t value = 0);
    void add(const RawEvent& event);
};

// Every combination of list items, at most limit of them.
std::vector<Setting> allSettings(const ModuleDescription& d, size_t limit = 64);

// Signal with the shapes a meter meets: tones, noise, silence, full-scale
// squares, and values whose squares fall below the normal float range.
std::vector<float> testSignal(size_t length, uint64_t seed);

// Noise whose level steps every few hundred samples and never rests at
// silence, so that any list change shows in the output of a level-following
// module, whenever it takes effect.
std::vector<float> busySignal(size_t length, uint64_t seed);

// The input streaming from the start, the lists at setting, then (when
// changes is set) every list pin stepping through its items at staggered
// samples, some of them together on one sample.
Scenario meterScenario(const ModuleDescription& d, float rate, std::vector<float> input, const Setting& setting,
                       bool changes);

}  // namespace levelscope::host::validate
