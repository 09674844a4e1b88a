/*
 * Tallies, as blocks arrive, what the summary and JSON report: each input channel's peak magnitude
 * and its samples above full scale, and for each instance its readings cut into spans at the
 * sample where its form changes, with the highest and lowest reading of each span. Form timelines
 * come from readingForms; current_ holds each instance's place in its timeline across blocks, so
 * the blocks must arrive in sample order.
 */
#include "host/run/reading_tally.h"

#include <cmath>

#include "host/run/run_settings.h"

namespace levelscope::host {

// False when the module has no Ballistics list or the instance's ballistics item is negative.
bool readsHeadroom(const RunPlan& plan, size_t instance) {
    const int32_t pin = findListPin(plan.module, "Ballistics");
    const int32_t item = plan.instances[instance].ballistics;
    return pin >= 0 && item >= 0 &&
           normalizedName(plan.module.pin(pin).items[static_cast<size_t>(item)]) == "headroom";
}

// Each instance starts with one span from sample 0 in its timeline's first form, at timeline index
// 0.
ReadingTally::ReadingTally(const RunPlan& plan) : timelines_(readingForms(plan)) {
    current_.assign(timelines_.size(), 0);
    instances_.resize(timelines_.size());
    for (size_t k = 0; k < timelines_.size(); ++k) {
        FormSpan first;
        first.form = timelines_[k].front().second;
        instances_[k].spans.push_back(first);
        instances_[k].lowestMatters = readsHeadroom(plan, k);
    }
    inputs_.resize(plan.channels);
}

namespace {

// The comparisons are strict, so a tie keeps the earlier sample; the first non-NaN reading sets
// both extremes.
void note(Extreme& highest, Extreme& lowest, float v, uint64_t sample) {
    if (std::isnan(v)) return;
    if (!highest.seen || v > highest.reading) highest = Extreme{v, sample, true};
    if (!lowest.seen || v < lowest.reading) lowest = Extreme{v, sample, true};
}

}  // namespace

bool ReadingTally::block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
                         const std::vector<std::vector<float>>& outputs, std::string&) {
    for (size_t c = 0; c < inputs_.size() && c < inputs.size(); ++c) {
        InputPeak& in = inputs_[c];
        for (size_t i = 0; i < frames; ++i) {
            // The magnitude of NaN is NaN, which compares false, so it never becomes the peak or
            // an over.
            const float magnitude = std::fabs(inputs[c][i]);
            if (magnitude > in.peak) {
                in.peak = magnitude;
                in.peakSample = start + i;
            }
            // overs++ yields 0 only for the first over, so firstOver keeps the first sample above
            // full scale.
            if (magnitude > 1.0f && in.overs++ == 0) in.firstOver = start + i;
        }
    }
    for (size_t k = 0; k < instances_.size() && k < outputs.size(); ++k) {
        const FormTimeline& timeline = timelines_[k];
        std::vector<FormSpan>& spans = instances_[k].spans;
        size_t i = 0;
        while (i < frames) {
            // Up to the next change of form, or the end of the block.
            size_t& at = current_[k];
            const uint64_t here = start + i;
            // Each change at or before this sample closes the open span at the change and opens
            // one in the new form; a span that closes where it opened holds no samples and is
            // dropped.
            while (at + 1 < timeline.size() && timeline[at + 1].first <= here) {
                ++at;
                spans.back().to = timeline[at].first;
                if (spans.back().from == spans.back().to) spans.pop_back();
                FormSpan next;
                next.form = timeline[at].second;
                next.from = timeline[at].first;
                spans.push_back(next);
            }
            // The next change is after here, so limit − start cannot wrap. With start 1000, 512
            // frames and a change at 1200, end is 200; the loop then comes back at sample 1200 and
            // opens the new span.
            const uint64_t limit = at + 1 < timeline.size() ? timeline[at + 1].first : UINT64_MAX;
            const size_t end = limit - start < frames ? static_cast<size_t>(limit - start) : frames;
            FormSpan& span = spans.back();
            for (; i < end; ++i) note(span.highest, span.lowest, outputs[k][i], start + i);
            // The open span's end moves with every block, so after the last it is one past the
            // last sample seen.
            span.to = start + end;
        }
    }
    return true;
}

bool ReadingTally::anyOvers() const {
    for (const InputPeak& in : inputs_)
        if (in.overs > 0) return true;
    return false;
}

}  // namespace levelscope::host
