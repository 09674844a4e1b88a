// A host that answers 0 to the block-start query whatever the clock and
// hands in buffers only as long as each call, between inaccessible pages:
// the calls it makes and one instance played through them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/validate/checks/check_helpers.h"

namespace levelscope::host::validate {

// What the careless host sends before each call, stamped from the call's
// first sample: a stopped input, and list changes while it is stopped, are
// what makes a module look at a pin's current sample.
struct CarelessChange {
    int32_t at;
    int32_t pin;  // -1: the input; otherwise the k-th list pin
    int32_t status;
};

struct CarelessCall {
    int32_t offset, frames;
    std::vector<CarelessChange> changes;
};

// Every call, in order.
const std::vector<CarelessCall>& carelessCalls();

// One instance through every careless call: the block size it is told, and
// the clock at open, with the block start always answered 0. What it did
// wrong is told after where.
Outcome playCarelessly(const Loaded& l, int32_t announced, uint32_t openClock, const std::vector<float>& signal,
                       const std::string& where);

}  // namespace levelscope::host::validate
