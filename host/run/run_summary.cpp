#include "host/run/run_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "host/common/terminal_text.h"
#include "support/format.h"

namespace levelscope::host {

namespace {

// Wall time inside the process entry per second of audio, in the unit that
// keeps it readable.
std::string formatCost(double secondsPerSecond) {
    const double micro = secondsPerSecond * 1e6;
    return micro >= 1000.0 ? format("%.2f ms", micro / 1000.0) : format("%.1f us", micro);
}

}  // namespace

void printSummary(const RunSummary& summary, std::FILE* to) {
    const RunPlan& plan = summary.plan;
    const double audioSeconds = static_cast<double>(plan.audioFrames) / plan.rate;
    const double runSeconds = static_cast<double>(plan.totalFrames()) / plan.rate;
    // Module texts and file names are printed escaped: they are not ours.
    std::fprintf(to, "module:  %s (%s)\n", printableText(plan.module.name).c_str(),
                 printableText(summary.modulePath).c_str());
    std::fprintf(to, "audio:   %s, %.3f s", printableText(summary.audio).c_str(), audioSeconds);
    if (plan.tailFrames > 0) std::fprintf(to, " + %.3f s with the input stopped", runSeconds - audioSeconds);
    std::fprintf(to, ", block %d\n", plan.block);
    for (const TimedChange& c : plan.changes)
        std::fprintf(to, "change:  %s at %.6f s (sample %" PRIu64 ")\n", printableText(c.label).c_str(),
                    static_cast<double>(c.sample) / plan.rate, c.sample);
    size_t width = 8;
    for (const InstanceReport& r : summary.reports) width = std::max(width, r.label.size());
    std::fprintf(to, "%-*s  %12s %10s  %12s  %10s  %s\n", static_cast<int>(width), "instance", "highest", "at", "final",
                "asleep", "processing cost per second of audio");
    for (const InstanceReport& r : summary.reports) {
        const std::string at = format("%.4f s", static_cast<double>(r.highestAt) / plan.rate);
        const std::string asleep = format("%.3f s", static_cast<double>(r.asleepFrames) / plan.rate);
        std::fprintf(to, "%-*s  %12.7g %10s  %12.7g  %10s  %s\n", static_cast<int>(width),
                     printableText(r.label).c_str(),
                    static_cast<double>(r.highest), at.c_str(), static_cast<double>(r.final), asleep.c_str(),
                    formatCost(r.processSeconds / runSeconds).c_str());
    }
    const RunOptions& options = summary.options;
    for (const auto& [path, what] :
         {std::pair{options.csv, "csv:"}, {options.wav, "wav:"}, {options.plot, "plot:"}, {options.json, "json:"}})
        if (!path.empty()) std::fprintf(to, "%-8s %s\n", what, path == "-" ? "standard output" : printableText(path).c_str());
}

}  // namespace levelscope::host
