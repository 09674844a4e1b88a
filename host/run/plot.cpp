#include "host/run/plot.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/library/platform.h"
#include "host/library/platform_interrupts.h"

namespace levelscope::host {

PlotSink::PlotSink(uint64_t total, size_t channels, size_t instances, size_t wanted)
    : totalFrames(total), columns(static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(wanted, total)))) {
    const Band empty{std::vector<float>(columns, INFINITY), std::vector<float>(columns, -INFINITY)};
    inputs.assign(channels, empty);
    outputs.assign(instances, empty);
}

bool PlotSink::block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& in,
                     const std::vector<std::vector<float>>& out, std::string&) {
    auto take = [&](Band& band, const std::vector<float>& samples) {
        for (size_t i = 0; i < frames; ++i) {
            const float v = samples[i];
            if (std::isnan(v)) continue;
            const size_t column = static_cast<size_t>((start + i) * columns / totalFrames);
            band.low[column] = std::min(band.low[column], v);
            band.high[column] = std::max(band.high[column], v);
        }
    };
    for (size_t c = 0; c < inputs.size(); ++c) take(inputs[c], in[c]);
    for (size_t k = 0; k < outputs.size(); ++k) take(outputs[k], out[k]);
    return true;
}

namespace {
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
const char* colour(size_t k) { return kColours[k % (sizeof kColours / sizeof kColours[0])]; }

// A gnuplot string in single quotes: only the quote itself needs doubling.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        if (c == '\n') continue;
        out.push_back(c);
    }
    return out + "'";
}

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// The data column of a band bound: finite values only, gnuplot skips "NaN".
std::string value(float v) {
    if (!std::isfinite(v)) return "NaN";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

// The folder of gnuplot's data, script and messages, which an interrupt
// removes too.
class TemporaryDirectory {
public:
    static constexpr const char* kFiles[] = {"/plot.dat", "/plot.gp", "/gnuplot.log"};

    TemporaryDirectory() {
        const platform::InterruptsHeld held;
        path = platform::makeTemporaryDirectory("levelscope-plot");
        if (path.empty()) return;
        tokens.push_back(platform::removeOnInterrupt(path, true));
        for (const char* f : kFiles) tokens.push_back(platform::removeOnInterrupt(path + f));
    }
    ~TemporaryDirectory() {
        if (path.empty()) return;
        for (const char* f : kFiles) std::remove((path + f).c_str());
        platform::removeEmptyDirectory(path);
        for (int token : tokens) platform::forgetOnInterrupt(token);
    }
    std::string path;
    std::vector<int> tokens;
};

std::string firstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) return line;
    return "";
}
}  // namespace

bool renderPlot(const OutputFile& target, const PlotSink& data, const RunPlan& plan,
                const std::vector<InstanceReport>& reports, const PlotText& text, std::string& error) {
    TemporaryDirectory directory;
    if (directory.path.empty()) {
        error = std::string("cannot make a temporary directory for the plot: ") + std::strerror(errno);
        return false;
    }
    const double seconds = static_cast<double>(data.totalFrames) / plan.rate;
    auto timeOf = [&](uint64_t sample) { return static_cast<double>(sample) / plan.rate; };

    // The meter panel's range: whatever the traces span, except the floor a
    // logarithmic form reads at silence, which would squash everything else.
    float low = INFINITY, high = -INFINITY;
    bool floorSeen = false;
    for (const auto& band : data.outputs)
        for (size_t c = 0; c < data.columns; ++c) {
            if (band.low[c] <= -999.0f) {
                floorSeen = true;
            } else if (std::isfinite(band.low[c])) {
                low = std::min(low, band.low[c]);
            }
            if (std::isfinite(band.high[c]) && band.high[c] > -999.0f) high = std::max(high, band.high[c]);
        }
    if (!(low <= high)) low = 0.0f, high = 1.0f;
    low = std::min(low, 0.0f);
    high = std::max(high, 1.0f);
    const float margin = (high - low) * 0.05f;

    {
        std::ofstream out(directory.path + "/plot.dat");
        for (size_t c = 0; c < data.columns; ++c) {
            const uint64_t first = c * data.totalFrames / data.columns;
            out << number(timeOf(first));
            for (const auto& band : data.inputs) out << ' ' << value(band.low[c]) << ' ' << value(band.high[c]);
            for (const auto& band : data.outputs) out << ' ' << value(band.low[c]) << ' ' << value(band.high[c]);
            out << '\n';
        }
        if (!out) {
            error = "cannot write the plot's data: " + std::string(std::strerror(errno));
            return false;
        }
    }

    const size_t channels = data.inputs.size();
    const size_t instances = data.outputs.size();
    std::string s;
    s += "set terminal pngcairo size 1600,1000 noenhanced font 'Sans,11'\n";
    s += "set output " + quoted(target.fileName()) + "\n";
    s += "set multiplot title " + quoted(text.title) + " font 'Sans,14'\n";
    s += "set lmargin at screen 0.09\nset rmargin at screen 0.86\n";
    s += "set xrange [0:" + number(seconds) + "]\n";
    s += "set grid xtics ytics lc rgb '#dddddd'\nset border lc rgb '#555555'\n";
    s += "set key outside right top Left reverse samplen 2\n";
    // Markers shared by every panel: the list changes and the input's end.
    // A change that reaches one instance only is drawn in that trace's colour.
    auto changeColour = [](const TimedChange& c) -> std::string {
        return c.instances.size() == 1 ? colour(c.instances.front()) : "#333333";
    };
    size_t arrow = 1;
    for (const TimedChange& c : plan.changes)
        s += "set arrow " + std::to_string(arrow++) + " from " + number(timeOf(c.sample)) + ", graph 0 to " +
             number(timeOf(c.sample)) + ", graph 1 nohead dt 2 lw 1.5 lc rgb '" + changeColour(c) + "' front\n";
    if (plan.tailFrames > 0)
        s += "set arrow " + std::to_string(arrow++) + " from " + number(timeOf(plan.audioFrames)) +
             ", graph 0 to " + number(timeOf(plan.audioFrames)) + ", graph 1 nohead dt 3 lw 1.5 lc rgb '#777777' front\n";

    // Input envelope.
    s += "set tmargin at screen 0.93\nset bmargin at screen 0.70\n";
    s += "set format x ''\nunset xlabel\nset ylabel 'input (min/max)'\nset yrange [-1.05:1.05]\nset ytics 0.5\n";
    size_t label = 1;
    for (size_t i = 0; i < plan.changes.size(); ++i) {
        // Changes at one sample are listed one under the other.
        const TimedChange& c = plan.changes[i];
        size_t line = 1;
        for (size_t j = 0; j < i; ++j) line += plan.changes[j].sample == c.sample ? 1 : 0;
        s += "set label " + std::to_string(label++) + " " + quoted(c.label) + " at " + number(timeOf(c.sample)) +
             ", graph 1 offset 0.5,-" + std::to_string(line) + " left front font 'Sans,10' tc rgb '" +
             changeColour(c) + "'\n";
    }
    if (plan.tailFrames > 0)
        s += "set label " + std::to_string(label++) + " 'input stops (Static)' at " +
             number(timeOf(plan.audioFrames)) + ", graph 0 offset 0.5,1 left front font 'Sans,10' tc rgb '#555555'\n";
    s += "plot ";
    for (size_t c = 0; c < channels; ++c) {
        if (c > 0) s += ", ";
        s += "'" + directory.path + "/plot.dat' using 1:" + std::to_string(2 + 2 * c) + ":" +
             std::to_string(3 + 2 * c) + " with filledcurves fc rgb '" + (c == 0 ? "#7f7f7f" : colour(c + 3)) +
             "' fs transparent solid 0.6 noborder title " + quoted(text.inputNames[c]);
    }
    s += "\nunset label\n";

    // Meter traces: the band each column spans, and its upper edge as a line.
    s += "set tmargin at screen 0.68\nset bmargin at screen 0.22\n";
    s += "set yrange [" + number(low - margin) + ":" + number(high + margin) + "]\nset ytics auto\n";
    s += "set ylabel " + quoted(text.meterLabel + (floorSeen ? " (-1000 drawn at the bottom edge)" : "")) + "\n";
    s += "plot ";
    const size_t base = 2 + 2 * channels;
    for (size_t k = 0; k < instances; ++k) {
        if (k > 0) s += ", ";
        const std::string lowColumn = std::to_string(base + 2 * k);
        const std::string highColumn = std::to_string(base + 2 * k + 1);
        s += "'" + directory.path + "/plot.dat' using 1:" + lowColumn + ":" + highColumn +
             " with filledcurves fc rgb '" + colour(k) + "' fs transparent solid 0.25 noborder notitle, ";
        s += "'' using 1:" + highColumn + " with lines lw 2 lc rgb '" + colour(k) + "' title " +
             quoted(text.instanceNames[k]);
    }
    // The same lines dashed, in the opposite order: where traces coincide
    // (one instance switched to another's ballistics, or all at silence) the
    // line comes out striped in their colours instead of hiding all but the
    // last one drawn.
    for (size_t k = instances; k-- > 0;)
        s += ", '' using 1:" + std::to_string(base + 2 * k + 1) + " with lines lw 2 dt (12,12) lc rgb '" + colour(k) +
             "' notitle";
    s += "\n";

    // Lanes: when the input streams and when each instance sleeps.
    s += "set tmargin at screen 0.20\nset bmargin at screen 0.06\n";
    s += "set format x '%g'\nset xlabel 'time (s)'\nunset ylabel\nunset key\n";
    s += "set yrange [-0.5:" + number(static_cast<double>(instances) + 0.5) + "] reverse\n";
    s += "set ytics (";
    s += "'input streams' 0";
    for (size_t k = 0; k < instances; ++k) s += ", " + quoted(text.instanceNames[k] + " asleep") + " " + std::to_string(k + 1);
    s += ") font 'Sans,10'\nset grid noytics\n";
    size_t object = 1;
    auto bar = [&](double from, double to, double lane, const char* fill) {
        s += "set object " + std::to_string(object++) + " rect from " + number(from) + ", " + number(lane - 0.32) +
             " to " + number(to) + ", " + number(lane + 0.32) + " fc rgb '" + fill + "' fs solid 0.85 noborder\n";
    };
    if (plan.audioFrames > 0) bar(0.0, timeOf(plan.audioFrames), 0.0, "#7f7f7f");
    for (size_t k = 0; k < reports.size(); ++k)
        for (const SleepSpan& span : reports[k].sleeps)
            bar(timeOf(span.start), timeOf(span.end), static_cast<double>(k + 1), colour(k));
    s += "plot NaN notitle\n";
    s += "unset multiplot\n";

    {
        std::ofstream script(directory.path + "/plot.gp");
        script << s;
        if (!script) {
            error = "cannot write the plot's script: " + std::string(std::strerror(errno));
            return false;
        }
    }

    const std::string scriptPath = directory.path + "/plot.gp";
    const std::string logPath = directory.path + "/gnuplot.log";
    std::string reason;
    const int status = platform::runQuietly("gnuplot", {scriptPath}, logPath, reason);
    if (status < 0) {
        error = "cannot run gnuplot to draw the plot: " + reason + " (Debian package gnuplot-nox)";
        return false;
    }
    if (status != 0) {
        const std::string why = firstLine(logPath);
        error = "gnuplot could not draw '" + target.path() + "'" + (why.empty() ? "" : ": " + why);
        return false;
    }
    return true;
}

}  // namespace levelscope::host
