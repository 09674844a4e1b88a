/*
 * Prints the end-of-run summary from a RunSummary. It starts with module and audio lines, a line
 * per input channel with its peak and overs, and a line per list change. Then comes a table with a
 * row for every form span of every instance. Legend lines follow only for the forms and figures
 * that appeared, and last come the output paths. printTable aligns the rows into columns, and
 * endedAsleep decides whether an instance's final reading was held.
 */
#include "host/run/run_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "host/common/terminal_text.h"
#include "host/run/reading_text.h"
#include "support/format.h"

namespace levelscope::host {

namespace {

// Wall time inside the process entry per second of audio, in the unit that
// keeps it readable.
std::string formatCost(double secondsPerSecond) {
    const double micro = secondsPerSecond * 1e6;
    // Example: 0.0005 s per second is 500 us and prints "500.0 us"; 0.0012 is 1200 us and prints
    // "1.20 ms".
    return micro >= 1000.0 ? format("%.2f ms", micro / 1000.0) : format("%.1f us", micro);
}

// Sample 24000 at 48000 Hz prints "0.5000 s".
std::string seconds(uint64_t sample, double rate) { return format("%.4f s", static_cast<double>(sample) / rate); }

using Row = std::vector<std::string>;

void printTable(const std::vector<Row>& rows, std::FILE* to) {
    // Each column is as wide as its longest cell over all rows, header included; rows may differ
    // in length.
    std::vector<size_t> widths;
    for (const Row& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], row[c].size());
        }
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            std::string cell = row[c];
            // The last column runs free; the rest are padded to line up.
            if (c + 1 < row.size()) cell.resize(widths[c], ' ');
            line += (c == 0 ? "" : "  ") + cell;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(to, "%s\n", line.c_str());
    }
}

void printInputs(const RunSummary& summary, std::FILE* to) {
    const RunPlan& plan = summary.plan;
    const std::vector<InputPeak>& inputs = summary.readings.inputs();
    for (size_t c = 0; c < inputs.size(); ++c) {
        const InputPeak& in = inputs[c];
        // A single channel is just "input:"; with several, channels are numbered from 1.
        const std::string name = inputs.size() == 1 ? "input:" : format("input ch%zu:", c + 1);
        std::string line = format("%-8s peak %s", name.c_str(), inputDbfsText(in.peak).c_str());
        // A peak of zero gets no time.
        if (in.peak > 0.0f) line += " at " + seconds(in.peakSample, plan.rate);
        if (in.overs == 0) {
            line += ", nothing above full scale";
        } else {
            line += format(", %" PRIu64 " sample%s above full scale, the first at %s", in.overs,
                           in.overs == 1 ? "" : "s", seconds(in.firstOver, plan.rate).c_str());
        }
        std::fprintf(to, "%s\n", line.c_str());
    }
    // Shown only when some channel went over.
    if (summary.readings.anyOvers())
        std::fprintf(to,
                     "overs:   the meters read samples above full scale at their ceiling, full scale; the input's peak "
                     "above is how far over it went\n");
}

}  // namespace

bool endedAsleep(const InstanceReport& report, const RunPlan& plan) {
    // The last sleep span still ends at total when nothing woke the instance. A span starting at
    // total was opened by falling asleep in the final block and has nothing held after it. With
    // total 4096, {4096, 4096} does not count as asleep at the end, but {3072, 4096} does.
    return !report.sleeps.empty() && report.sleeps.back().end >= plan.totalFrames() &&
           report.sleeps.back().start < plan.totalFrames();
}

void printSummary(const RunSummary& summary, std::FILE* to) {
    const RunPlan& plan = summary.plan;
    const double audioSeconds = static_cast<double>(plan.audioFrames) / plan.rate;
    const double runSeconds = static_cast<double>(plan.totalFrames()) / plan.rate;
    // Module texts and file names are printed escaped: they are not ours.
    std::fprintf(to, "module:  %s (%s)\n", printableText(plan.module.name).c_str(),
                 printableText(summary.modulePath).c_str());
    std::fprintf(to, "audio:   %s, %.3f s", printableText(summary.audio).c_str(), audioSeconds);
    // The tail is the run's length beyond the audio, in seconds.
    if (plan.tailFrames > 0) std::fprintf(to, " + %.3f s with the input stopped", runSeconds - audioSeconds);
    std::fprintf(to, ", block %d\n", plan.block);
    printInputs(summary, to);
    for (const TimedChange& c : plan.changes)
        std::fprintf(to, "change:  %s at %.6f s (sample %" PRIu64 ")\n", printableText(c.label).c_str(),
                    static_cast<double>(c.sample) / plan.rate, c.sample);

    std::vector<Row> rows{{"instance", "reads", "highest or lowest", "at", "final", "asleep",
                           "processing cost per second of audio"}};
    // Marks which reading forms appear in any span, so that only their legends get printed.
    bool forms[kReadingForms] = {};
    bool anyLowest = false, anyHeld = false;
    for (size_t k = 0; k < summary.reports.size(); ++k) {
        const InstanceReport& r = summary.reports[k];
        const InstanceReadings& readings = summary.readings.instances()[k];
        // When lowestMatters, the span's lowest reading is the figure shown; the header "highest
        // or lowest" covers both cases.
        const bool headroom = readings.lowestMatters;
        anyLowest = anyLowest || headroom;
        const bool held = endedAsleep(r, plan);
        anyHeld = anyHeld || held;
        for (size_t s = 0; s < readings.spans.size(); ++s) {
            const FormSpan& span = readings.spans[s];
            forms[static_cast<size_t>(span.form)] = true;
            std::string reads = formName(span.form);
            // The first span needs no start time; later ones say from where the form applies.
            if (s > 0) reads += " from " + seconds(span.from, plan.rate);
            const Extreme& figure = headroom ? span.lowest : span.highest;
            const std::string figureText =
                figure.seen ? std::string(headroom ? "lowest " : "highest ") + readingText(figure.reading, span.form, headroom)
                            : "NaN throughout";
            // The final reading, asleep time and cost belong to the instance as a whole, so only
            // its last span's row shows them; earlier rows leave those cells empty.
            const bool last = s + 1 == readings.spans.size();
            std::string final = "";
            if (last) final = readingText(r.final, span.form, headroom) + (held ? ", held" : "");
            rows.push_back(Row{printableText(r.label), reads, figureText, figure.seen ? seconds(figure.sample, plan.rate) : "",
                               final, last ? format("%.3f s", static_cast<double>(r.asleepFrames) / plan.rate) : "",
                               last ? formatCost(r.processSeconds / runSeconds) : ""});
        }
    }
    printTable(rows, to);
    if (forms[static_cast<size_t>(ReadingForm::Amplitude)])
        std::fprintf(to, "amplitude:   a reading where 1 is full scale, shown in dBFS (20*log10 of it)\n");
    if (forms[static_cast<size_t>(ReadingForm::Logarithmic)])
        std::fprintf(to,
                     "logarithmic: a reading of log10(power) + 1 as it comes (\"log\"), one unit per 10 dB, and the dB "
                     "it stands for, 10*(reading - 1)\n");
    if (anyLowest)
        std::fprintf(to,
                     "lowest:      Headroom reads down from full scale: its lowest reading is the closest the input "
                     "came to full scale\n");
    if (anyHeld)
        std::fprintf(to,
                     "held:        asleep at the end, after the input stopped: the reading the meter had decayed to "
                     "when it slept, not the level of the audio (--tail sets how long it decays)\n");

    const RunOptions& options = summary.options;
    for (const auto& [path, what] :
         {std::pair{options.csv, "csv:"}, {options.wav, "wav:"}, {options.plot, "plot:"}, {options.json, "json:"}})
        if (!path.empty()) std::fprintf(to, "%-8s %s\n", what, path == "-" ? "standard output" : printableText(path).c_str());
}

}  // namespace levelscope::host
