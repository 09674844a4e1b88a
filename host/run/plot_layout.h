// Where the panels of the plot go: per channel a strip of the input over
// its meter panel, then one lane for the input and one per instance for
// when it sleeps. One channel gives the picture of 1600 by 1000 pixels the
// plot always had; more channels make it taller, not more crowded.
#pragma once

#include <cstddef>
#include <vector>

namespace levelscope::host {

struct PlotLayout {
    // Top and bottom of a panel, as fractions of the picture's height from
    // its bottom (gnuplot's screen coordinates).
    struct Span {
        double top, bottom;
    };
    int width = 1600;
    int height = 1000;
    double left = 0.0, right = 0.0;  // of every panel, as fractions of the width
    std::vector<Span> inputs, meters;  // per channel
    Span lanes{};
    int laneFont = 10;  // points, for the lanes' labels
};

// lanes counts the input's lane too; longestLabel is the longest lane label
// in characters, which the left margin makes room for.
PlotLayout layoutPlot(size_t channels, size_t lanes, size_t longestLabel);

}  // namespace levelscope::host
