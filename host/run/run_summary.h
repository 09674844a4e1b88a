// What `run` prints once everything is written: the module, the audio, its
// peak and overs, the list changes, a line per instance and form, what the
// forms and figures mean, and the files left behind. It goes to
// stdout, or to stderr when an output took stdout.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/run/run_options.h"
#include "host/run/reading_tally.h"
#include "host/run/run_plan.h"
#include "host/run/run_session.h"

namespace levelscope::host {

struct RunSummary {
    std::string modulePath;
    std::string audio;  // what the source says of itself
    const RunOptions& options;
    const RunPlan& plan;
    const std::vector<InstanceReport>& reports;
    const ReadingTally& readings;
};

// Whether the instance was asleep when the run ended: its final reading is
// the one it held, not the level of the audio.
bool endedAsleep(const InstanceReport& report, const RunPlan& plan);

void printSummary(const RunSummary& summary, std::FILE* to);

}  // namespace levelscope::host
