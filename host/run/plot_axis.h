// The meter panel's vertical axis for one form of reading: its range, where
// a reading is drawn on it and what its label says.
#pragma once

#include <string>

#include "host/run/plot_sink.h"
#include "host/run/run_options.h"

namespace levelscope::host {

class MeterAxis {
public:
    // For the readings of form that extent spans, drawn on scale (the
    // amplitude form only; the logarithmic form is always drawn as read).
    // item says what is shown ("Output Type dB").
    MeterAxis(ReadingForm form, PlotScale scale, const PlotSink::Extent& extent, const std::string& item);

    // Where reading lands: in decibels for a decibel axis; anything below
    // the axis, silence included, on its bottom edge.
    double place(float reading) const;

    double low() const { return low_; }
    double high() const { return high_; }
    const std::string& label() const { return label_; }
    // A note for the readings drawn on the bottom edge, or empty when none are.
    const std::string& edgeNote() const { return edgeNote_; }

    // The decibel axis never reaches below this.
    static constexpr double kLowestFloor = -120.0;

private:
    bool decibels_ = false;
    double low_ = 0.0, high_ = 1.0;
    std::string label_, edgeNote_;
};

}  // namespace levelscope::host
