#include "host/run/run_json.h"

#include <algorithm>

#include "host/common/json_text.h"

namespace levelscope::host {

namespace {

using json = nlohmann::ordered_json;

json changeJson(const TimedChange& change, const RunPlan& plan) {
    const PinInfo& pin = plan.module.pin(change.pin);
    json columns = json::array();
    for (size_t k = 0; k < plan.instances.size(); ++k) {
        const bool reached = change.instances.empty() ||
                             std::find(change.instances.begin(), change.instances.end(), k) != change.instances.end();
        if (reached) columns.push_back(k + 1);
    }
    return json{{"sample", change.sample},
                {"seconds", static_cast<double>(change.sample) / plan.rate},
                {"pin", pin.name},
                {"item", pin.items[static_cast<size_t>(change.item)]},
                {"label", change.label},
                {"instances", columns}};
}

json instanceJson(size_t column, const InstanceReport& report, const RunPlan& plan) {
    const double runSeconds = static_cast<double>(plan.totalFrames()) / plan.rate;
    json instance{{"column", column},
                  {"name", report.label},
                  {"channel", report.channel + 1},
                  {"highest", jsonReading(report.highest)},
                  {"highest_sample", report.highestAt},
                  {"highest_seconds", static_cast<double>(report.highestAt) / plan.rate},
                  {"final", jsonReading(report.final)},
                  {"asleep_samples", report.asleepFrames},
                  {"asleep_seconds", static_cast<double>(report.asleepFrames) / plan.rate},
                  {"sleep_requests", report.sleepRequests},
                  {"process_seconds", report.processSeconds},
                  {"process_seconds_per_audio_second", report.processSeconds / runSeconds}};
    // JSON has no NaN or infinity: such a reading is null above, named here.
    json nonFinite = json::object();
    for (const auto& [field, value] : {std::pair{"highest", report.highest}, {"final", report.final}})
        if (const char* name = nonFiniteName(value)) nonFinite[field] = name;
    if (!nonFinite.empty()) instance["non_finite"] = nonFinite;
    return instance;
}

json pathJson(const std::string& path) { return path.empty() ? json(nullptr) : json(path); }

}  // namespace

std::string runJson(const RunSummary& summary) {
    const RunPlan& plan = summary.plan;
    json document = jsonDocument("run");
    document["module"] = {{"name", plan.module.name}, {"path", summary.modulePath}};
    document["audio"] = {{"source", summary.audio},
                         {"file", pathJson(summary.options.file)},
                         {"rate", plan.rate},
                         {"channels", plan.channels},
                         {"frames", plan.audioFrames},
                         {"seconds", static_cast<double>(plan.audioFrames) / plan.rate},
                         {"tail_frames", plan.tailFrames},
                         {"tail_seconds", static_cast<double>(plan.tailFrames) / plan.rate}};
    document["block"] = plan.block;
    document["changes"] = json::array();
    for (const TimedChange& c : plan.changes) document["changes"].push_back(changeJson(c, plan));
    document["instances"] = json::array();
    for (size_t k = 0; k < summary.reports.size(); ++k)
        document["instances"].push_back(instanceJson(k + 1, summary.reports[k], plan));
    const RunOptions& o = summary.options;
    document["outputs"] = {{"csv", pathJson(o.csv)}, {"wav", pathJson(o.wav)}, {"plot", pathJson(o.plot)},
                           {"json", pathJson(o.json)}};
    return jsonText(document);
}

}  // namespace levelscope::host
