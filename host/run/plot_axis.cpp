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
    if (form == ReadingForm::Logarithmic) {
        label_ = item + " (logarithmic, as read)";
        if (extent.silence) edgeNote_ = "silence (-1000)\non the bottom edge";
        low_ = extent.empty() ? -1.0 : extent.low;
        high_ = extent.empty() ? 1.0 : extent.high;
        if (high_ - low_ < 1e-6) low_ -= 0.5, high_ += 0.5;
        const double margin = (high_ - low_) * 0.05;
        low_ -= margin;
        high_ += margin;
        return;
    }
    if (scale == PlotScale::Linear) {
        // As meters were always drawn here: full scale and silence in view.
        label_ = item + " (amplitude)";
        low_ = std::min(extent.empty() ? 0.0 : static_cast<double>(extent.low), 0.0);
        high_ = std::max(extent.empty() ? 1.0 : static_cast<double>(extent.high), 1.0);
        const double margin = (high_ - low_) * 0.05;
        low_ -= margin;
        high_ += margin;
        return;
    }
    decibels_ = true;
    label_ = item + " (amplitude), dBFS";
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

double MeterAxis::place(float reading) const {
    if (!decibels_) return std::max(static_cast<double>(reading), low_);
    return reading > 0.0f ? std::max(20.0 * std::log10(static_cast<double>(reading)), low_) : low_;
}

}  // namespace levelscope::host
