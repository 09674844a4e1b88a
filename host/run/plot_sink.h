// What the plot needs of a run, gathered as it plays: per column of the
// picture the lowest and highest input sample and meter reading, and the
// span of readings the meter axis should cover.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/run/reading_form.h"
#include "host/run/run_session.h"

namespace levelscope::host {

class PlotSink : public BlockSink {
public:
    PlotSink(const RunPlan& plan, size_t columns = 1600);
    bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error) override;

    // Per column; +/-infinity where nothing fell.
    struct Band {
        std::vector<float> low, high;
        bool empty() const;
    };
    // The readings an axis must show: all but silence and the first
    // samples of each rise from it, which would stretch the axis down to
    // values nobody reads.
    struct Extent {
        float low = INFINITY, high = -INFINITY;
        bool silence = false;  // whether silence was read at all
        bool empty() const { return !(low <= high); }
        void include(const Extent& other);
    };
    // An instance's readings, one band and extent per form (Amplitude,
    // Logarithmic); a form it never read under stays empty.
    struct Trace {
        std::array<Band, kReadingForms> bands;
        std::array<Extent, kReadingForms> extents;
    };

    uint64_t totalFrames;
    size_t columns;
    std::vector<Band> inputs;
    std::vector<Trace> outputs;

private:
    struct Follow {
        FormTimeline forms;
        size_t next = 1;         // the next change of form
        uint64_t sinceSilence;   // readings since the last silent one
    };
    std::vector<Follow> follow_;
    uint64_t riseFrames_;
};

}  // namespace levelscope::host
