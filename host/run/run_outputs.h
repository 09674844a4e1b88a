// What `run` leaves behind: the CSV trace, the meter output as a WAV file,
// and the plot. Each is written under a temporary name and only renamed into
// place once the whole run has succeeded, so a failed run leaves nothing
// half-written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/run/audio_io.h"
#include "host/run/run_session.h"

namespace levelscope::host {

// A file written under a temporary name beside its final one.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temporary() const { return temporary_; }
    bool commit(std::string& error);

private:
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

// time, the input of every channel, one column per instance.
class CsvSink : public BlockSink {
public:
    static std::unique_ptr<CsvSink> create(const std::string& path, double rate,
                                           const std::vector<std::string>& inputNames,
                                           const std::vector<std::string>& outputNames, std::string& error);
    ~CsvSink() override;
    bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error) override;
    bool finish(std::string& error);

private:
    CsvSink(const std::string& path, double rate) : file_(path), rate_(rate) {}
    PendingFile file_;
    double rate_;
    std::FILE* out_ = nullptr;
    std::string line_;
};

// The meter outputs, one channel per instance, as 32-bit float.
class WavSink : public BlockSink {
public:
    static std::unique_ptr<WavSink> create(const std::string& path, size_t instances, double rate,
                                           std::string& error);
    bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error) override;
    bool finish(std::string& error);

private:
    explicit WavSink(const std::string& path) : file_(path) {}
    PendingFile file_;
    std::unique_ptr<AudioWriter> writer_;
    std::vector<float> interleaved_;
};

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
// list changes and the sleep periods. Writes straight to the pending file.
bool renderPlot(const PendingFile& target, const PlotSink& data, const RunPlan& plan,
                const std::vector<InstanceReport>& reports, const PlotText& text, std::string& error);

}  // namespace levelscope::host
