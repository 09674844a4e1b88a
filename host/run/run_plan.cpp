/*
 * Builds the RunPlan from the options, the module's description, the start settings and the audio
 * source. The plan holds the rate, block size, channels and frame counts, and one instance per
 * channel and ballistics item. It also holds the timed --at changes, resolved to sample numbers
 * and, where a selector was given, to the chosen instances.
 */
#include "host/run/run_plan.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "host/run/instance_selector.h"

namespace levelscope::host {

namespace {

// Needs plan.rate and plan.instances to be set already, which is why planRun fills them before any
// change is planned. A time at or past plan.totalFrames() is refused, and the message gives the
// run's end in seconds and in samples.
bool planChange(const NamedChange& named, const ModuleDescription& module, const StartSettings& start,
                const RunPlan& plan, TimedChange& change, std::string& error) {
    const TimedSetting& at = named.at;
    uint64_t sample = 0;
    if (!parseTime(at.time, plan.rate, sample, error)) return false;
    const uint64_t total = plan.totalFrames();
    if (sample >= total) {
        char text[200];
        std::snprintf(text, sizeof text, "bad time '%s': the run ends at %.6g s (sample %" PRIu64 ")", at.time.c_str(),
                      static_cast<double>(total) / plan.rate, total);
        error = text;
        return false;
    }
    const PinInfo& pin = module.pin(named.pin);
    // The input's status is named as typed; a list item as the module spells it.
    const std::string item = pin.isList() ? pin.items[static_cast<size_t>(named.item)] : at.item;
    change = TimedChange{sample, named.pin, named.item, pin.name + "=" + item, {}};
    if (at.which.empty()) return true;
    std::string selected;
    // A module without a ballistics pin gives the selector no ballistics names to match.
    const std::vector<std::string> ballisticsItems =
        start.ballisticsPin >= 0 ? module.pin(start.ballisticsPin).items : std::vector<std::string>{};
    if (!selectInstances(at.which, plan.instances, ballisticsItems, at.text, change.instances, selected, error))
        return false;
    change.label = selected + ": " + change.label;
    return true;
}

}  // namespace

// Returns the labels in plan order; RunOutputs::open passes them to the CSV as its instance
// columns.
std::vector<std::string> instanceLabels(const RunPlan& plan) {
    std::vector<std::string> labels;
    for (const InstancePlan& instance : plan.instances) labels.push_back(instance.label);
    return labels;
}

bool planRun(const RunOptions& options, const ModuleDescription& module, const StartSettings& start,
             const AudioSource& source, RunPlan& plan, std::string& error) {
    plan.module = module;
    plan.rate = source.rate();
    plan.block = options.block;
    plan.channels = source.channels();
    plan.audioFrames = source.frames();
    // The tail is converted to samples and rounded: 1.0 s at 44100 Hz gives 44100.
    plan.tailFrames = static_cast<uint64_t>(std::llround(options.tail * plan.rate));

    const PinInfo* ballisticsPin = start.ballisticsPin >= 0 ? &module.pin(start.ballisticsPin) : nullptr;
    std::vector<int32_t> ballistics = start.ballistics;
    // With no ballistics chosen, there is a single entry: the pin's default item, or -1 when the
    // module has no ballistics pin.
    if (ballistics.empty()) ballistics.push_back(ballisticsPin != nullptr ? defaultItem(*ballisticsPin) : -1);
    plan.instances = planInstances(plan.channels, ballistics, ballisticsPin, module.name, start.setting);

    for (const NamedChange& named : start.changes) {
        TimedChange change;
        if (!planChange(named, module, start, plan, change, error)) return false;
        plan.changes.push_back(change);
    }
    for (const NamedChange& named : start.inputChanges) {
        TimedChange change;
        if (!planChange(named, module, start, plan, change, error)) return false;
        plan.inputChanges.push_back(change);
    }
    // stable_sort keeps changes that fall on the same sample in the order they were given.
    const auto bySample = [](const TimedChange& a, const TimedChange& b) { return a.sample < b.sample; };
    std::stable_sort(plan.changes.begin(), plan.changes.end(), bySample);
    std::stable_sort(plan.inputChanges.begin(), plan.inputChanges.end(), bySample);
    return true;
}

}  // namespace levelscope::host
