// The two forms a meter's reading comes in, which the plot draws on axes of
// their own: told apart by the "Output Type" item an instance reads under at
// each sample.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/run/run_plan.h"

namespace levelscope::host {

enum class ReadingForm {
    Amplitude,    // a level where 1 is full scale and 0 silence: the item "dB", or a module without the list
    Logarithmic,  // the item "linear": the logarithm's own units, -1000 at silence
};
constexpr size_t kReadingForms = 2;

// Where an instance's form changes: (first sample, form), the first at 0.
using FormTimeline = std::vector<std::pair<uint64_t, ReadingForm>>;

// Every instance's timeline, from its start setting and the Output Type
// changes that reach it.
std::vector<FormTimeline> readingForms(const RunPlan& plan);

// What an axis of form shows, for its label: "Output Type dB", the items
// of that form the run reads under joined by "/", or "meter output" for a
// module without an Output Type list.
std::string formItemLabel(const RunPlan& plan, ReadingForm form);

// Whether a reading of form is the meter's silence: nothing on any axis.
bool isSilence(float reading, ReadingForm form);

}  // namespace levelscope::host
