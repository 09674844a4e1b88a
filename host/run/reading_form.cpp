/*
 * Works out from a module's "Output Type" list which form each instance's readings come in at each
 * sample: the item it starts with, then every change of that pin that reaches it, in the order the
 * plan lists them. formItemLabel names the items of one form the run uses, and isSilence tells a
 * form's silence reading apart from a real one.
 */
#include "host/run/reading_form.h"

#include <algorithm>

#include "host/run/run_settings.h"

namespace levelscope::host {

namespace {

// The item whose normalized name is "linear" reads as Logarithmic; every other item reads as
// Amplitude.
ReadingForm formOf(const PinInfo& outputType, int32_t item) {
    return normalizedName(outputType.items[static_cast<size_t>(item)]) == "linear" ? ReadingForm::Logarithmic
                                                                                    : ReadingForm::Amplitude;
}

// The instance's first setting of this pin gives its item; with none it starts on item 0.
int32_t startItem(const InstancePlan& instance, int32_t pin) {
    for (const auto& [p, item] : instance.settings)
        if (p == pin) return item;
    return 0;
}

// A change listing no instances reaches all of them.
bool reaches(const TimedChange& change, size_t instance) {
    return change.instances.empty() ||
           std::find(change.instances.begin(), change.instances.end(), instance) != change.instances.end();
}

}  // namespace

std::vector<FormTimeline> readingForms(const RunPlan& plan) {
    const int32_t pin = findListPin(plan.module, "Output Type");
    std::vector<FormTimeline> timelines;
    for (size_t k = 0; k < plan.instances.size(); ++k) {
        // Without an Output Type list, every instance reads Amplitude for the whole run.
        if (pin < 0) {
            timelines.push_back({{0, ReadingForm::Amplitude}});
            continue;
        }
        const PinInfo& outputType = plan.module.pin(pin);
        FormTimeline timeline = {{0, formOf(outputType, startItem(plan.instances[k], pin))}};
        for (const TimedChange& change : plan.changes) {
            if (change.pin != pin || !reaches(change, k)) continue;
            // A change at the first sample replaces the start.
            if (timeline.back().first == change.sample) timeline.pop_back();
            // Entries follow the order of plan.changes; PlotSink and ReadingTally read a timeline
            // from front to back.
            timeline.emplace_back(change.sample, formOf(outputType, change.item));
        }
        timelines.push_back(timeline);
    }
    return timelines;
}

std::string formItemLabel(const RunPlan& plan, ReadingForm form) {
    const int32_t pin = findListPin(plan.module, "Output Type");
    if (pin < 0) return "meter output";
    const PinInfo& outputType = plan.module.pin(pin);
    std::vector<int32_t> items;
    // Collects each item of this form once, in the order first met: start settings first, then
    // changes.
    auto note = [&](int32_t item) {
        if (formOf(outputType, item) == form && std::find(items.begin(), items.end(), item) == items.end())
            items.push_back(item);
    };
    for (const InstancePlan& instance : plan.instances) note(startItem(instance, pin));
    for (const TimedChange& change : plan.changes)
        if (change.pin == pin) note(change.item);
    std::string label = outputType.name + " ";
    for (size_t i = 0; i < items.size(); ++i)
        label += (i == 0 ? "" : "/") + outputType.items[static_cast<size_t>(items[i])];
    return label;
}

// Amplitude reads 0 at silence and Logarithmic -1000, so anything not above 0 or -999 counts; NaN
// fails both comparisons and counts too.
bool isSilence(float reading, ReadingForm form) {
    return form == ReadingForm::Amplitude ? !(reading > 0.0f) : !(reading > -999.0f);
}

}  // namespace levelscope::host
