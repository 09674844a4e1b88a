/*
 * Owns the run's outputs from opening to commit. open() creates each sink or file the options ask
 * for and collects the metering sinks in sinks_ as raw pointers for the caller to feed. It refuses
 * early when two outputs take standard output or when an output would not fit its folder's free
 * space. finish() then draws the plot, writes the JSON and commits the outputs. open must succeed
 * before sinks() is used or finish is called.
 */
#include "host/run/run_outputs.h"

#include "host/common/messages.h"
#include "host/library/platform.h"
#include "host/run/run_json.h"
#include "support/format.h"

namespace levelscope::host {

namespace {

// Uses decimal units with one decimal: 2.5e9 bytes gives "2.5 GB", and anything under 1e9 is shown
// in MB, so 400000 bytes shows as "0.4 MB".
std::string sizeText(uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    return b >= 1e12 ? format("%.1f TB", b / 1e12) : b >= 1e9 ? format("%.1f GB", b / 1e9) : format("%.1f MB", b / 1e6);
}

}  // namespace

// Opens the outputs in the order CSV, WAV, plot, JSON and stops at the first failure; outputs
// already opened stay owned by this object. The JSON has no sink, because it is written only in
// finish().
bool RunOutputs::open(const RunOptions& options, const RunPlan& plan, std::string& error) {
    if (!options.csv.empty()) {
        csv_ = CsvSink::create(options.csv, plan.rate, inputNames(plan.channels), instanceLabels(plan),
                               options.csvEvery, error);
        if (!csv_) return false;
        csvEvery_ = options.csvEvery;
        sinks_.push_back(csv_.get());
    }
    if (!options.wav.empty()) {
        wav_ = WavSink::create(options.wav, plan.instances.size(), plan.rate, plan.totalFrames(), error);
        if (!wav_) return false;
        sinks_.push_back(wav_.get());
    }
    if (!options.plot.empty()) {
        // gnuplot writes it by name once the run is over.
        plotFile_ = OutputFile::open(options.plot, OutputContent::Binary, OutputAccess::ByName, error);
        if (!plotFile_) return false;
        plotData_ = std::make_unique<PlotSink>(plan);
        plotScale_ = options.plotScale;
        sinks_.push_back(plotData_.get());
    }
    if (!options.json.empty()) {
        json_ = OutputFile::open(options.json, OutputContent::Text, OutputAccess::Sequential, error);
        if (!json_) return false;
    }
    // Counts what the opened files report, not the option texts.
    size_t onStdout = 0;
    for (const OutputFile* f : files()) onStdout += f->onStandardOutput() ? 1 : 0;
    if (onStdout > 1) {
        error = "only one output can go to standard output";
        return false;
    }
    // Announced before the space check, so an output that is then refused still gets its size
    // note.
    announceLarge(plan);
    return fitsFreeSpace(plan, error);
}

// Only the CSV and the WAV are sized. The CSV estimate has one column per input channel plus one
// per instance.
bool RunOutputs::fitsFreeSpace(const RunPlan& plan, std::string& error) const {
    const uint64_t frames = plan.totalFrames();
    const size_t instances = plan.instances.size();
    const std::pair<const OutputFile*, uint64_t> sized[] = {
        {csv_ ? &csv_->file() : nullptr, CsvSink::estimatedBytes(frames, plan.channels + instances)},
        {wav_ ? &wav_->file() : nullptr, AudioWriter::fileBytes(instances, frames)}};
    for (const auto& [file, bytes] : sized) {
        // What is written straight to a device or a pipe takes no room here.
        if (file == nullptr || file->fileName().empty()) continue;
        const uint64_t free = platform::freeBytes(file->fileName());
        if (bytes <= free) continue;
        error = "'" + file->path() + "' would take about " + sizeText(bytes) + ", and its folder has " +
                sizeText(free) + " free";
        return false;
    }
    return true;
}

std::vector<const OutputFile*> RunOutputs::files() const {
    std::vector<const OutputFile*> all;
    if (csv_) all.push_back(&csv_->file());
    if (wav_) all.push_back(&wav_->file());
    if (plotFile_) all.push_back(plotFile_.get());
    if (json_) all.push_back(json_.get());
    return all;
}

bool RunOutputs::onStandardOutput() const {
    for (const OutputFile* f : files())
        if (f->onStandardOutput()) return true;
    return false;
}

bool RunOutputs::onStandardError() const {
    for (const OutputFile* f : files())
        if (f->onStandardError()) return true;
    return false;
}

void RunOutputs::announceLarge(const RunPlan& plan) const {
    const uint64_t frames = plan.totalFrames();
    const size_t instances = plan.instances.size();
    // Only sizes strictly above kLargeOutputBytes (1e9 bytes) are announced.
    auto announce = [](const char* what, const std::string& path, uint64_t bytes) {
        if (bytes > kLargeOutputBytes)
            printNote(std::string("the ") + what + " '" + path + "' will take about " + sizeText(bytes));
    };
    if (csv_) announce("CSV", csv_->file().path(), CsvSink::estimatedBytes(frames, plan.channels + instances, csvEvery_));
    if (wav_) announce("WAV", wav_->file().path(), AudioWriter::fileBytes(instances, frames));
}

// The plot is rendered and the JSON written before any commit. The commits then go CSV, WAV, plot,
// JSON, and && stops at the first failure, so later outputs stay uncommitted.
bool RunOutputs::finish(const RunSummary& summary, const PlotText& text, std::string& error) {
    // The renderer writes to the plot's temporary name; it is put in place
    // with the rest.
    if (plotData_ && !renderPlot(*plotFile_, *plotData_, summary.plan, summary.reports, text, plotScale_, error)) return false;
    if (json_ && !json_->write(runJson(summary), error)) return false;
    return (!csv_ || csv_->finish(error)) && (!wav_ || wav_->finish(error)) &&
           (!plotFile_ || plotFile_->commit(error)) && (!json_ || json_->commit(error));
}

}  // namespace levelscope::host
