#include "host/run/run_outputs.h"

#include <cstdio>

namespace levelscope::host {

bool RunOutputs::open(const RunOptions& options, const RunPlan& plan, std::string& error) {
    if (!options.csv.empty()) {
        csv_ = CsvSink::create(options.csv, plan.rate, inputNames(plan.channels), instanceLabels(plan), error);
        if (!csv_) return false;
        sinks_.push_back(csv_.get());
    }
    if (!options.wav.empty()) {
        wav_ = WavSink::create(options.wav, plan.instances.size(), plan.rate, error);
        if (!wav_) return false;
        sinks_.push_back(wav_.get());
    }
    if (!options.plot.empty()) {
        plotData_ = std::make_unique<PlotSink>(plan);
        plotScale_ = options.plotScale;
        plotFile_ = std::make_unique<PendingFile>(options.plot);
        // Find out now, not after the whole run, whether the plot can be
        // written there; gnuplot later writes over this empty file.
        std::FILE* probe = std::fopen(plotFile_->temporary().c_str(), "w");
        if (probe == nullptr) {
            error = cannotWrite(options.plot);
            return false;
        }
        std::fclose(probe);
        sinks_.push_back(plotData_.get());
    }
    return true;
}

bool RunOutputs::finish(const RunPlan& plan, const std::vector<InstanceReport>& reports, const PlotText& text,
                        std::string& error) {
    // The renderer writes to the pending name; it is renamed with the rest.
    if (plotData_ && !renderPlot(*plotFile_, *plotData_, plan, reports, text, plotScale_, error)) return false;
    return (!csv_ || csv_->finish(error)) && (!wav_ || wav_->finish(error)) && (!plotFile_ || plotFile_->commit(error));
}

}  // namespace levelscope::host
