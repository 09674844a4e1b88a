// What `run` leaves behind, as the options ask: the CSV trace, the meter
// outputs as WAV and the plot. Every one is opened before the run, so that
// a name that cannot be written is refused before any audio is metered, and
// renamed into place only after the whole run has succeeded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/run/csv_sink.h"
#include "host/run/plot.h"
#include "host/run/run_options.h"
#include "host/run/run_plan.h"
#include "host/run/wav_sink.h"

namespace levelscope::host {

class RunOutputs {
public:
    bool open(const RunOptions& options, const RunPlan& plan, std::string& error);
    const std::vector<BlockSink*>& sinks() const { return sinks_; }
    bool plots() const { return plotData_ != nullptr; }
    // Draws the plot (text is read only then) and renames every file into place.
    bool finish(const RunPlan& plan, const std::vector<InstanceReport>& reports, const PlotText& text,
                std::string& error);

private:
    std::vector<BlockSink*> sinks_;
    std::unique_ptr<CsvSink> csv_;
    std::unique_ptr<WavSink> wav_;
    std::unique_ptr<PlotSink> plotData_;
    std::unique_ptr<PendingFile> plotFile_;
    PlotScale plotScale_ = PlotScale::Decibels;
};

}  // namespace levelscope::host
