/*
 * Gathers, block by block as a run plays, what the plot needs: per picture column the lowest and
 * highest input sample of each channel and each instance's reading in each form, and per instance
 * and form the extent its meter axis should span. The constructor sizes every band to the column
 * count and builds each instance's form timeline. block then maps each sample to a column in
 * proportion to its place in the run, and follows the timeline to file each reading under the form
 * in effect at that sample.
 */
#include "host/run/plot_sink.h"

#include <algorithm>

namespace levelscope::host {

namespace {
// How long a rise from silence is left out of the axis: the first 10 ms,
// by when even a slow meter reads within a few decibels of its input.
constexpr double kRiseSeconds = 0.010;

// Low starts at +infinity and high at -infinity, so the first value taken replaces both.
PlotSink::Band emptyBand(size_t columns) {
    return PlotSink::Band{std::vector<float>(columns, INFINITY), std::vector<float>(columns, -INFINITY)};
}

void take(PlotSink::Band& band, size_t column, float v) {
    band.low[column] = std::min(band.low[column], v);
    band.high[column] = std::max(band.high[column], v);
}
}  // namespace

// A column's low only becomes finite through take, and NaN is never taken, so this is true when
// nothing at all fell in the band.
bool PlotSink::Band::empty() const {
    return std::none_of(low.begin(), low.end(), [](float v) { return std::isfinite(v); });
}

void PlotSink::Extent::include(const Extent& other) {
    low = std::min(low, other.low);
    high = std::max(high, other.high);
    silence = silence || other.silence;
}

// Columns are clamped to between 1 and the run's frames, so no column is left without samples, and
// a run of no frames still gets 1. The rise lasts at least one frame: at 48000 Hz it is
// round(0.010 × 48000) = 480 frames.
PlotSink::PlotSink(const RunPlan& plan, size_t wanted)
    : totalFrames(plan.totalFrames()),
      columns(static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(wanted, plan.totalFrames())))),
      riseFrames_(static_cast<uint64_t>(std::max(1.0, std::round(kRiseSeconds * plan.rate)))) {
    inputs.assign(plan.channels, emptyBand(columns));
    outputs.assign(plan.instances.size(), Trace{{emptyBand(columns), emptyBand(columns)}, {}});
    // Every instance starts from silence: its first readings are a rise.
    for (const FormTimeline& forms : readingForms(plan)) follow_.push_back(Follow{forms, 1, 0});
}

bool PlotSink::block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& in,
                     const std::vector<std::vector<float>>& out, std::string&) {
    // With 96000 frames and 1600 columns, sample 95999 goes to 95999 × 1600 / 96000 = 1599, the
    // last column; the product is taken in 64 bits.
    auto columnOf = [&](uint64_t sample) { return static_cast<size_t>(sample * columns / totalFrames); };
    for (size_t c = 0; c < inputs.size(); ++c)
        for (size_t i = 0; i < frames; ++i)
            if (!std::isnan(in[c][i])) take(inputs[c], columnOf(start + i), in[c][i]);
    for (size_t k = 0; k < outputs.size(); ++k) {
        Follow& f = follow_[k];
        for (size_t i = 0; i < frames; ++i) {
            const uint64_t sample = start + i;
            while (f.next < f.forms.size() && f.forms[f.next].first <= sample) ++f.next;
            const ReadingForm form = f.forms[f.next - 1].second;
            const float v = out[k][i];
            // The form is followed even for NaN readings, which are then left out of both band and
            // extent.
            if (std::isnan(v)) continue;
            take(outputs[k].bands[static_cast<size_t>(form)], columnOf(sample), v);
            Extent& extent = outputs[k].extents[static_cast<size_t>(form)];
            // Silence stays in the band but only marks the extent, and restarts the count of the
            // rise.
            if (isSilence(v, form)) {
                extent.silence = true;
                f.sinceSilence = 0;
                continue;
            }
            // The first riseFrames_ readings after silence reach the band but not the extent; the
            // count is per instance, across forms, and starts at 0, so a run's first readings
            // count as a rise.
            if (++f.sinceSilence <= riseFrames_) continue;
            extent.low = std::min(extent.low, v);
            extent.high = std::max(extent.high, v);
        }
    }
    return true;
}

}  // namespace levelscope::host
