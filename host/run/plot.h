// The plot of a run, drawn by gnuplot: the input envelope, every meter
// trace, the list changes and the sleep periods.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/run/run_session.h"

namespace levelscope::host {

// Gathers the minimum and maximum of every signal per column of the plot.
class PlotSink : public BlockSink {
public:
    PlotSink(uint64_t totalFrames, size_t channels, size_t instances, size_t columns = 1600);
    bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error) override;

    struct Band {
        std::vector<float> low, high;
    };
    uint64_t totalFrames;
    size_t columns;
    std::vector<Band> inputs;
    std::vector<Band> outputs;
};

struct PlotText {
    std::string title;
    std::string meterLabel;  // the y axis of the meter panel
    std::vector<std::string> inputNames;
    std::vector<std::string> instanceNames;
};

// Renders the plot with gnuplot: the input envelope, every meter trace, the
// list changes and the sleep periods, into the file target names.
bool renderPlot(const OutputFile& target, const PlotSink& data, const RunPlan& plan,
                const std::vector<InstanceReport>& reports, const PlotText& text, std::string& error);

}  // namespace levelscope::host
