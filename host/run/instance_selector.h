// Which instances a change given as `--at ...@WHICH` goes to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/run/run_plan.h"

namespace levelscope::host {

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

}  // namespace levelscope::host
