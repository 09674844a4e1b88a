// `run --json FILE`: the summary as JSON, for programs. The README shows
// the fields.
#pragma once

#include <string>

#include "host/run/run_summary.h"

namespace levelscope::host {

std::string runJson(const RunSummary& summary);

}  // namespace levelscope::host
