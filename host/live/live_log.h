// What happened in a live session, as the real-time side reported it: the
// changes (the user's and the planned ones) and the input's status with
// their samples, each also as the `--at` that replays it in an offline run
// of the recording, the sleeps, and the xruns on the server's clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/live/live_engine.h"
#include "host/module_host/module_description.h"
#include "host/session/instance_plan.h"
#include "host/session/session_instance.h"

namespace levelscope::host {

struct LoggedChange {
    uint64_t sample;
    uint32_t frameTime;
    std::string text;  // "ch1 VU: Ballistics=PPM", "ch2: input stopped"
    std::vector<std::string> replay;  // the --at arguments, one per instance reached (or one for all)
};

// The server's new period, from the sample it applies to: an offline run
// of the recording replays the session only up to there, at one block.
struct LoggedPeriod {
    uint64_t sample;
    uint32_t period;
};

struct LoggedXrun {
    uint32_t frameTime;
    uint64_t sample;  // the sample the session had reached
};

class LiveLog {
public:
    LiveLog(const ModuleDescription& module, const std::vector<InstancePlan>& plans, double rate);

    void take(const LiveEvent& event);
    void xrun(uint32_t frameTime, uint64_t sample) { xruns_.push_back(LoggedXrun{frameTime, sample}); }
    // Where the session stood when it ended: sleeps still going end there.
    void end(uint64_t frames);

    bool started() const { return started_; }
    uint32_t startFrameTime() const { return startFrameTime_; }
    const std::vector<LoggedChange>& changes() const { return changes_; }
    const std::vector<LoggedXrun>& xruns() const { return xruns_; }
    const std::vector<LoggedPeriod>& periods() const { return periods_; }
    const std::vector<SleepSpan>& sleeps(size_t instance) const { return sleeps_[instance]; }
    bool asleep(size_t instance) const { return asleep_[instance]; }
    bool connected(size_t channel) const { return connected_[channel]; }
    // The item a list pin of an instance stands at now.
    int32_t item(size_t instance, int32_t pin) const;
    bool lost() const { return lost_; }
    std::vector<std::string> replay() const;  // every --at, in order
    // The latest lines for the display, newest last.
    const std::vector<std::string>& recent() const { return recent_; }
    std::vector<std::string> notes;  // what the user should hear of at once (period and rate changes)

private:
    void changed(uint64_t sample, uint32_t frameTime, const std::string& text, std::vector<std::string> replay);
    std::string itemName(int32_t pin, int32_t item) const;

    const ModuleDescription& module_;
    const std::vector<InstancePlan>& plans_;
    double rate_;
    bool started_ = false;
    uint32_t startFrameTime_ = 0;
    bool lost_ = false;
    std::vector<std::vector<int32_t>> items_;  // [instance][pin]
    std::vector<bool> asleep_;
    std::vector<bool> connected_;
    std::vector<std::vector<SleepSpan>> sleeps_;
    std::vector<LoggedChange> changes_;
    std::vector<LoggedXrun> xruns_;
    std::vector<LoggedPeriod> periods_;
    std::vector<std::string> recent_;
};

}  // namespace levelscope::host
