// The summary of a live session as JSON: the server's figures, the
// instances' readings and sleeps, every change with the --at that replays
// it offline, and the xruns.
#pragma once

#include <string>
#include <vector>

#include "host/live/live_log.h"
#include "host/live/live_options.h"
#include "host/module_host/module_description.h"
#include "host/session/session_instance.h"

namespace levelscope::host {

struct LiveSummary {
    std::string modulePath;
    const ModuleDescription& module;
    const LiveOptions& options;
    std::string client;
    double rate;
    size_t period;
    uint64_t frames;
    std::string ending;  // "duration", "quit", "signal", "server gone", "lost"
    const LiveLog& log;
    const std::vector<InstanceReport>& reports;
    std::vector<uint64_t> overs;  // input samples past full scale, per channel
    uint64_t callbackAllocations;
};

std::string liveJson(const LiveSummary& summary);

}  // namespace levelscope::host
