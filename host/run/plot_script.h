// What gnuplot reads to draw the plot: a data file of per-column bands in
// the units of their axes, and the script that lays out the panels.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/run/plot_axis.h"
#include "host/run/plot_sink.h"
#include "host/run/run_session.h"

namespace levelscope::host {

// The meter axis of each form the run's readings came in; none for a form
// no instance read under.
using MeterAxes = std::array<std::optional<MeterAxis>, kReadingForms>;
MeterAxes meterAxes(const PlotSink& data, const RunPlan& plan, PlotScale scale);

// A line per column: its time, each input channel's band, and each
// instance's band in each form placed on its axis ("NaN" where there is
// none).
void writePlotData(std::ostream& out, const PlotSink& data, const RunPlan& plan, const MeterAxes& axes);

// The time axis for a run of seconds: gnuplot's format for its numbers
// ("%g" seconds, or a minutes:seconds / hours:minutes:seconds time format),
// its label, and the step between ticks (0: gnuplot's own, for seconds).
struct TimeAxis {
    std::string format;
    std::string label;
    double step;
};
TimeAxis timeAxis(double seconds);

struct PlotScriptInput {
    const PlotSink& data;
    const RunPlan& plan;
    const std::vector<InstanceReport>& reports;
    const MeterAxes& axes;
    std::string title;
    std::string dataFile;
    std::string output;  // the PNG gnuplot writes
};
std::string plotScript(const PlotScriptInput& in);

}  // namespace levelscope::host
