/*
 * Turns a finished live session's summary into the JSON text written by --json. The fields go in a
 * fixed order because the document is an ordered_json. The server's figures come from LiveSummary,
 * and the changes, xruns, period changes and sleeps come from the LiveLog it refers to. The
 * per-instance readings come from its reports, and the output paths from its options.
 */
#include "host/live/live_json.h"

#include "host/common/json_text.h"

namespace levelscope::host {

namespace {
using json = nlohmann::ordered_json;
}  // namespace

std::string liveJson(const LiveSummary& s) {
    json document = jsonDocument("live");
    document["module"] = {{"name", s.module.name}, {"path", s.modulePath}};
    document["server"] = {{"client", s.client},
                          {"rate", s.rate},
                          {"period", s.period},
                          {"start_frame_time", s.log.startFrameTime()}};
    document["frames"] = s.frames;
    // Length in seconds from the frame count, for example 96000 frames at 48000 Hz give 2.0.
    document["seconds"] = static_cast<double>(s.frames) / s.rate;
    document["ending"] = s.ending;
    document["callback_allocations"] = s.callbackAllocations;
    document["input_overs"] = s.overs;
    document["xruns"] = json::array();
    for (const LoggedXrun& x : s.log.xruns())
        document["xruns"].push_back({{"frame_time", x.frameTime}, {"sample", x.sample}});
    document["period_changes"] = json::array();
    for (const LoggedPeriod& p : s.log.periods())
        document["period_changes"].push_back({{"sample", p.sample}, {"period", p.period}});
    document["changes"] = json::array();
    // Each change carries its sample both as is and in seconds, along with the --at arguments that
    // reproduce it offline.
    for (const LoggedChange& c : s.log.changes())
        document["changes"].push_back({{"sample", c.sample},
                                       {"seconds", static_cast<double>(c.sample) / s.rate},
                                       {"frame_time", c.frameTime},
                                       {"change", c.text},
                                       {"at", c.replay}});
    // The offline run of the recording that gives the same outputs:
    // levelscope-host run RECORDING --block PERIOD --tail 0 --at ... .
    document["replay_at"] = s.log.replay();
    document["instances"] = json::array();
    // Reports and sleeps share the instance index k, so the report and the sleep spans at k
    // describe the same instance.
    for (size_t k = 0; k < s.reports.size(); ++k) {
        const InstanceReport& r = s.reports[k];
        json sleeps = json::array();
        for (const SleepSpan& span : s.log.sleeps(k)) sleeps.push_back({{"start", span.start}, {"end", span.end}});
        // Column and channel are written one-based, so instance 0 on channel 0 shows as column 1,
        // channel 1.
        document["instances"].push_back({{"column", k + 1},
                                         {"name", r.label},
                                         {"channel", r.channel + 1},
                                         {"highest", jsonReading(r.highest)},
                                         {"highest_sample", r.highestAt},
                                         {"final", jsonReading(r.final)},
                                         {"asleep_samples", r.asleepFrames},
                                         {"sleep_requests", r.sleepRequests},
                                         {"sleeps", sleeps},
                                         {"process_seconds", r.processSeconds}});
    }
    const LiveOptions& o = s.options;
    // jsonPath renders each of the four output paths the user gave.
    document["outputs"] = {{"record", jsonPath(o.record)},
                           {"wav", jsonPath(o.wav)},
                           {"csv", jsonPath(o.csv)},
                           {"json", jsonPath(o.json)}};
    return jsonText(document);
}

}  // namespace levelscope::host
