// What `run` leaves behind, as the options ask: the CSV trace, the meter
// outputs as WAV, the plot and the summary as JSON. Every one is opened
// before the run, so that a path that cannot be written is refused before
// any audio is metered, and put in place only after the whole run has
// succeeded (host/output_file.h has how, for each kind of path).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/common/output_file.h"
#include "host/run/csv_sink.h"
#include "host/run/plot.h"
#include "host/run/run_options.h"
#include "host/run/run_plan.h"
#include "host/run/run_summary.h"
#include "host/run/wav_sink.h"

namespace levelscope::host {

class RunOutputs {
public:
    // Opens them all, then announces on stderr each one expected to take
    // more than kLargeOutputBytes.
    bool open(const RunOptions& options, const RunPlan& plan, std::string& error);
    const std::vector<BlockSink*>& sinks() const { return sinks_; }
    bool plots() const { return plotData_ != nullptr; }
    // Whether an output took standard output (the summary goes to stderr
    // then) or standard error (no progress bar then).
    bool onStandardOutput() const;
    bool onStandardError() const;
    // Draws the plot (text is read only then), writes the JSON and puts
    // every output in place.
    bool finish(const RunSummary& summary, const PlotText& text, std::string& error);

    static constexpr uint64_t kLargeOutputBytes = 1000000000;

private:
    std::vector<const OutputFile*> files() const;
    void announceLarge(const RunPlan& plan) const;
    // Never start an output that cannot fit in the free space of its folder.
    bool fitsFreeSpace(const RunPlan& plan, std::string& error) const;

    std::vector<BlockSink*> sinks_;
    std::unique_ptr<CsvSink> csv_;
    std::unique_ptr<WavSink> wav_;
    std::unique_ptr<PlotSink> plotData_;
    std::unique_ptr<OutputFile> plotFile_;
    std::unique_ptr<OutputFile> json_;
    PlotScale plotScale_ = PlotScale::Decibels;
    uint64_t csvEvery_ = 1;
};

}  // namespace levelscope::host
