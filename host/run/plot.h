// The plot of a run, drawn by gnuplot: per channel the input envelope over
// a meter panel with every trace of that channel, a colour per ballistics
// that is the same in every panel, the list changes, and a lane per
// instance for when it sleeps.
#pragma once

#include <string>
#include <vector>

#include "host/common/output_file.h"
#include "host/run/plot_sink.h"
#include "host/run/run_options.h"
#include "host/run/run_session.h"

namespace levelscope::host {

struct PlotText {
    std::string title;
};

// Renders the plot with gnuplot into the file target names.
bool renderPlot(const OutputFile& target, const PlotSink& data, const RunPlan& plan,
                const std::vector<InstanceReport>& reports, const PlotText& text, PlotScale scale,
                std::string& error);

}  // namespace levelscope::host
