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

    // The logarithmic form's axis beside a decibel axis of the amplitude
    // form, level for level: 1 at 0 dBFS, 0 at -10 dBFS. silence: whether
    // the logarithmic form read its silence.
    static MeterAxis logarithmicBeside(const MeterAxis& decibelAxis, bool silence);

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
    // A logarithmic axis alone spans at least this many units (20 dB).
    static constexpr double kLeastLogarithmicSpan = 2.0;
    static constexpr const char* kLogarithmicLabel = "logarithmic reading (1 = full scale, 10 dB a unit)";
    bool inDecibels() const { return decibels_; }

private:
    bool decibels_ = false;
    double low_ = 0.0, high_ = 1.0;
    std::string label_, edgeNote_;
};

}  // namespace levelscope::host
