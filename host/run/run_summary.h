// What `run` prints once everything is written: the module, the audio, the
// list changes, a line per instance and the files left behind. It goes to
// stdout, or to stderr when an output took stdout.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/run/run_options.h"
#include "host/run/run_plan.h"
#include "host/run/run_session.h"

namespace levelscope::host {

struct RunSummary {
    std::string modulePath;
    std::string audio;  // what the source says of itself
    const RunOptions& options;
    const RunPlan& plan;
    const std::vector<InstanceReport>& reports;
};

void printSummary(const RunSummary& summary, std::FILE* to);

}  // namespace levelscope::host
