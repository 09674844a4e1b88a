/*
 * Builds the run's JSON report from a RunSummary: the module, the audio and each input channel's
 * peak, the block size, the timed changes, each instance's report with its readings split into
 * form spans, and the output paths. It uses ordered_json, so keys come out in the order they are
 * set here. Samples are also given in seconds by dividing by the plan's rate, readings are given
 * raw and in dB, and NaN and infinite values become null, since JSON has neither; an instance
 * names such a value under "non_finite".
 */
#include "host/run/run_json.h"

#include <algorithm>

#include <cmath>

#include "host/common/json_text.h"
#include "host/run/reading_text.h"

namespace levelscope::host {

namespace {

using json = nlohmann::ordered_json;

// Instances are listed by 1-based column; a change that lists none reaches every instance, as in
// readingForms.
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

// dB as a number; null for silence (minus infinity) and NaN.
json dbJson(double db) { return std::isfinite(db) ? json(db) : json(nullptr); }

// null for an extreme never seen, so a span of only NaN readings shows no figures; sample 48000 at
// 48000 Hz is 1.0 seconds.
json extremeJson(const Extreme& extreme, ReadingForm form, double rate) {
    if (!extreme.seen) return nullptr;
    return json{{"reading", jsonReading(extreme.reading)},
                {"db", dbJson(readingDb(extreme.reading, form))},
                {"sample", extreme.sample},
                {"seconds", static_cast<double>(extreme.sample) / rate}};
}

// Each stretch the instance read under one form: the raw readings, and the
// dB they stand for (dBFS for the amplitude form).
json readingsJson(const InstanceReadings& readings, double rate) {
    // One entry per span in time order, each with its form's name and dB unit, so a reader can
    // tell dBFS from dB.
    json spans = json::array();
    for (const FormSpan& span : readings.spans)
        spans.push_back(json{{"form", formName(span.form)},
                             {"db_unit", span.form == ReadingForm::Amplitude ? "dBFS" : "dB"},
                             {"from_sample", span.from},
                             {"to_sample", span.to},
                             {"highest", extremeJson(span.highest, span.form, rate)},
                             {"lowest", extremeJson(span.lowest, span.form, rate)}});
    return spans;
}

// Channels are 1-based. A peak of 0 means no sound, and its dBFS, sample and seconds are null; a
// peak of 0.5 gives -6.02 dBFS. The over fields are null when no sample went above full scale.
json inputsJson(const std::vector<InputPeak>& inputs, double rate) {
    json all = json::array();
    for (size_t c = 0; c < inputs.size(); ++c) {
        const InputPeak& in = inputs[c];
        const bool sound = in.peak > 0.0f;
        json overs = nullptr;
        if (in.overs > 0)
            overs = json{{"first_sample", in.firstOver}, {"first_seconds", static_cast<double>(in.firstOver) / rate}};
        all.push_back(json{{"channel", c + 1},
                           {"peak", jsonReading(in.peak)},
                           {"peak_dbfs", sound && std::isfinite(in.peak) ? json(20.0 * std::log10(static_cast<double>(in.peak))) : json(nullptr)},
                           {"peak_sample", sound ? json(in.peakSample) : json(nullptr)},
                           {"peak_seconds", sound ? json(static_cast<double>(in.peakSample) / rate) : json(nullptr)},
                           {"samples_above_full_scale", in.overs},
                           {"first_above_full_scale", overs}});
    }
    return all;
}

json instanceJson(size_t column, const InstanceReport& report, const InstanceReadings& readings,
                  const RunPlan& plan) {
    // Divides by the plan's total frames, so 2 s of processing over a 10 s run gives 0.2 process
    // seconds per audio second.
    const double runSeconds = static_cast<double>(plan.totalFrames()) / plan.rate;
    // The final reading is shown in dB under the form its last span is in; "figure" tells whether
    // the lowest or the highest reading is the one to read, lowest for headroom.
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
                  {"process_seconds_per_audio_second", report.processSeconds / runSeconds},
                  {"final_form", formName(readings.finalForm())},
                  {"final_db", dbJson(readingDb(report.final, readings.finalForm()))},
                  {"final_held", endedAsleep(report, plan)},
                  {"figure", readings.lowestMatters ? "lowest" : "highest"},
                  {"readings", readingsJson(readings, plan.rate)}};
    // JSON has no NaN or infinity: such a reading is null above, named here.
    json nonFinite = json::object();
    // Only highest and final are checked; "non_finite" is left out when both are finite.
    for (const auto& [field, value] : {std::pair{"highest", report.highest}, {"final", report.final}})
        if (const char* name = nonFiniteName(value)) nonFinite[field] = name;
    if (!nonFinite.empty()) instance["non_finite"] = nonFinite;
    return instance;
}

}  // namespace

// Each section is set in turn on a document started by jsonDocument; the order of assignments is
// the order of keys in the text.
std::string runJson(const RunSummary& summary) {
    const RunPlan& plan = summary.plan;
    json document = jsonDocument("run");
    document["module"] = {{"name", plan.module.name}, {"path", summary.modulePath}};
    // Seconds of audio and of tail are both frames divided by the plan's rate, given apart.
    document["audio"] = {{"source", summary.audio},
                         {"file", jsonPath(summary.options.file)},
                         {"rate", plan.rate},
                         {"channels", plan.channels},
                         {"frames", plan.audioFrames},
                         {"seconds", static_cast<double>(plan.audioFrames) / plan.rate},
                         {"tail_frames", plan.tailFrames},
                         {"tail_seconds", static_cast<double>(plan.tailFrames) / plan.rate}};
    document["inputs"] = inputsJson(summary.readings.inputs(), plan.rate);
    document["block"] = plan.block;
    document["changes"] = json::array();
    // Changes appear in the plan's order.
    for (const TimedChange& c : plan.changes) document["changes"].push_back(changeJson(c, plan));
    document["instances"] = json::array();
    // The readings of instance k are taken at the same index as its report, so both lists must
    // hold the instances in the same order.
    for (size_t k = 0; k < summary.reports.size(); ++k)
        document["instances"].push_back(instanceJson(k + 1, summary.reports[k], summary.readings.instances()[k], plan));
    const RunOptions& o = summary.options;
    // Each output path goes through jsonPath, the same as the audio file.
    document["outputs"] = {{"csv", jsonPath(o.csv)}, {"wav", jsonPath(o.wav)}, {"plot", jsonPath(o.plot)},
                           {"json", jsonPath(o.json)}};
    return jsonText(document);
}

}  // namespace levelscope::host
