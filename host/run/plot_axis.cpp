#include "host/run/plot_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace levelscope::host {

namespace {
std::string decibels(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}
}  // namespace

MeterAxis::MeterAxis(ReadingForm form, PlotScale scale, const PlotSink::Extent& extent, const std::string& item) {
    (void)item;
    if (form == ReadingForm::Logarithmic) {
        label_ = kLogarithmicLabel;
        if (extent.silence) edgeNote_ = "silence (-1000)\non the bottom edge";
        // Whole half units (5 dB) around the readings, and never less than
        // 2 units (20 dB): a steady tone's dither stays a flat line instead
        // of filling the panel.
        const double low = extent.empty() ? -1.0 : extent.low, high = extent.empty() ? 1.0 : extent.high;
        low_ = std::floor(low * 2.0) / 2.0;
        high_ = std::ceil(high * 2.0) / 2.0;
        if (high_ - low_ < kLeastLogarithmicSpan) low_ = high_ - kLeastLogarithmicSpan;
        const double margin = (high_ - low_) * 0.04;
        low_ -= margin;
        high_ += margin;
        return;
    }
    if (scale == PlotScale::Linear) {
        // As meters were always drawn here: full scale and silence in view.
        label_ = "reading (1 = full scale, 0 = silence)";
        low_ = std::min(extent.empty() ? 0.0 : static_cast<double>(extent.low), 0.0);
        high_ = std::max(extent.empty() ? 1.0 : static_cast<double>(extent.high), 1.0);
        const double margin = (high_ - low_) * 0.05;
        low_ -= margin;
        high_ += margin;
        return;
    }
    decibels_ = true;
    label_ = "reading, dBFS";
    // Full scale stays in view, as on any meter; the floor sits a little
    // below the quietest reading, on a multiple of 5 dB.
    const double loudest = extent.empty() ? 0.0 : 20.0 * std::log10(extent.high);
    const double quietest = extent.empty() ? kLowestFloor : 20.0 * std::log10(extent.low);
    low_ = std::max(kLowestFloor, 5.0 * std::floor((quietest - 3.0) / 5.0));
    const double top = std::max(loudest, 0.0);
    if (top - low_ < 10.0) low_ = top - 10.0;
    high_ = top + (top - low_) * 0.04;
    edgeNote_ = "silence and readings\nbelow " + decibels(low_) + " dBFS\non the bottom edge";
}

MeterAxis MeterAxis::logarithmicBeside(const MeterAxis& decibelAxis, bool silence) {
    // The logarithmic reading r stands for 10*(r - 1) dB of power, as
    // 20*log10 of the amplitude reading does: the same height, the same
    // level.
    MeterAxis axis = decibelAxis;
    axis.decibels_ = false;
    axis.low_ = decibelAxis.low_ / 10.0 + 1.0;
    axis.high_ = decibelAxis.high_ / 10.0 + 1.0;
    axis.label_ = kLogarithmicLabel;
    axis.edgeNote_ = silence ? "silence (-1000)\non the bottom edge" : "";
    return axis;
}

double MeterAxis::place(float reading) const {
    if (!decibels_) return std::max(static_cast<double>(reading), low_);
    return reading > 0.0f ? std::max(20.0 * std::log10(static_cast<double>(reading)), low_) : low_;
}

}  // namespace levelscope::host
