#include "host/run/plot_script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "host/run/plot_layout.h"

namespace levelscope::host {

namespace {

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
const char* const kInputColour = "#7f7f7f";
const char* const kMixedColour = "#333333";

// An instance's colour is its ballistics', so that one ballistics looks the
// same in every channel's panel.
size_t paletteIndex(const InstancePlan& instance) {
    return instance.ballistics >= 0 ? static_cast<size_t>(instance.ballistics) : 0;
}
const char* colour(size_t index) { return kColours[index % (sizeof kColours / sizeof kColours[0])]; }

// A gnuplot string in single quotes: only the quote itself needs doubling,
// and a line break, which would end the command, is left out.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\n') continue;
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out + "'";
}

// Several lines in one gnuplot label: double quotes, where \n is a newline.
std::string lines(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string value(double v) {
    if (!std::isfinite(v)) return "NaN";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, static_cast<float>(v));
    return std::string(text, result.ptr);
}

// Columns of the data file, counted from 1 as gnuplot does.
size_t inputColumn(size_t channel) { return 2 + 2 * channel; }
size_t traceColumn(size_t channels, size_t instance, ReadingForm form) {
    return 2 + 2 * channels + 4 * instance + 2 * static_cast<size_t>(form);
}

// The instance's name in its channel's panel: the ballistics alone, the
// panel says the channel.
std::string traceName(const RunPlan& plan, const InstancePlan& instance) {
    if (plan.channels == 1) return instance.label;
    const size_t space = instance.label.find(' ');
    return space == std::string::npos ? instance.label : instance.label.substr(space + 1);
}

}  // namespace

TimeAxis timeAxis(double seconds) {
    // Seconds read well up to two minutes; beyond, minutes and seconds, and
    // from an hour on, hours too, every tick on a round step.
    if (seconds <= 120.0) return TimeAxis{"%g", "time (s)", 0.0};
    const bool hours = seconds >= 3600.0;
    static const double steps[] = {15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    double step = steps[0];
    for (double s : steps) {
        step = s;
        if (seconds / s <= 12.0) break;
    }
    return hours ? TimeAxis{"%tH:%02tM:%02tS", "time (h:mm:ss)", step} : TimeAxis{"%tM:%02tS", "time (min:s)", step};
}

namespace {

class Script {
public:
    explicit Script(const PlotScriptInput& in)
        : in_(in),
          plan_(in.plan),
          layout_(layoutPlot(plan_.channels, plan_.instances.size() + 1, longestLaneLabel())) {}

    std::string text() {
        s_ += "set terminal pngcairo size " + std::to_string(layout_.width) + "," + std::to_string(layout_.height) +
              " noenhanced font 'Sans,11'\n";
        s_ += "set encoding utf8\n";
        s_ += "set output " + quoted(in_.output) + "\n";
        s_ += "set multiplot title " + quoted(in_.title) + " font 'Sans,14'\n";
        s_ += "set lmargin at screen " + number(layout_.left) + "\nset rmargin at screen " + number(layout_.right) +
              "\n";
        s_ += "set xrange [0:" + number(seconds(in_.data.totalFrames)) + "]\n";
        const TimeAxis time = timeAxis(seconds(in_.data.totalFrames));
        if (time.step > 0.0) s_ += "set xtics " + number(time.step) + "\n";
        s_ += "set grid xtics ytics lc rgb '#dddddd'\nset border lc rgb '#555555'\n";
        s_ += "set key outside right top Left reverse samplen 2\n";
        s_ += "set format x ''\nunset xlabel\n";
        for (size_t c = 0; c < plan_.channels; ++c) {
            inputStrip(c);
            meterPanel(c);
        }
        lanes();
        s_ += "unset multiplot\n";
        return s_;
    }

private:
    double seconds(uint64_t sample) const { return static_cast<double>(sample) / plan_.rate; }

    size_t longestLaneLabel() const {
        size_t longest = std::string("input streams").size();
        for (const InstancePlan& i : plan_.instances) longest = std::max(longest, laneLabel(i).size());
        return longest;
    }
    static std::string laneLabel(const InstancePlan& instance) { return instance.label + " asleep"; }

    bool reaches(const TimedChange& change, size_t instance) const {
        return change.instances.empty() ||
               std::find(change.instances.begin(), change.instances.end(), instance) != change.instances.end();
    }

    // The instances of channel (every channel when it is none) a change
    // reaches; drawn in their colour when they share one.
    std::vector<size_t> reached(const TimedChange& change, std::optional<size_t> channel) const {
        std::vector<size_t> out;
        for (size_t k = 0; k < plan_.instances.size(); ++k)
            if ((!channel || plan_.instances[k].channel == *channel) && reaches(change, k)) out.push_back(k);
        return out;
    }
    std::string changeColour(const std::vector<size_t>& instances) const {
        std::set<size_t> colours;
        for (size_t k : instances) colours.insert(paletteIndex(plan_.instances[k]));
        return colours.size() == 1 ? colour(*colours.begin()) : kMixedColour;
    }

    // The dashed line of every change that reaches the panel, and the
    // dotted one where the audio ends.
    void markers(std::optional<size_t> channel) {
        s_ += "unset arrow\n";
        size_t arrow = 1;
        for (const TimedChange& c : plan_.changes) {
            const std::vector<size_t> instances = reached(c, channel);
            if (instances.empty()) continue;
            const std::string t = number(seconds(c.sample));
            s_ += "set arrow " + std::to_string(arrow++) + " from " + t + ", graph 0 to " + t +
                  ", graph 1 nohead dt 2 lw 1.5 lc rgb '" + changeColour(instances) + "' front\n";
        }
        if (plan_.tailFrames > 0) {
            const std::string t = number(seconds(plan_.audioFrames));
            s_ += "set arrow " + std::to_string(arrow++) + " from " + t + ", graph 0 to " + t +
                  ", graph 1 nohead dt 3 lw 1.5 lc rgb '#777777' front\n";
        }
    }

    void margins(const PlotLayout::Span& span) {
        s_ += "set tmargin at screen " + number(span.top) + "\nset bmargin at screen " + number(span.bottom) + "\n";
    }

    std::string data() const { return quoted(in_.dataFile); }

    void inputStrip(size_t channel) {
        const bool single = plan_.channels == 1;
        margins(layout_.inputs[channel]);
        markers(channel);
        // Full scale bounds the axis unless a channel goes beyond it: then
        // every input panel grows alike, so that the overs show and the
        // channels still compare, with full scale marked.
        const double reach = inputReach();
        const bool overs = reach > 1.0;
        const double top = overs ? reach * 1.05 : 1.05;
        s_ += single ? "set ylabel 'input (min/max)'\n" : "unset ylabel\n";
        s_ += overs ? "set ytics autofreq\n" : single ? "set ytics 0.5\n" : "set ytics 1\n";
        s_ += "set key notitle\n";
        s_ += "set yrange [" + number(-top) + ":" + number(top) + "]\nunset y2tics\nunset y2label\n";
        if (overs)
            for (const char* level : {"1", "-1"})
                s_ += std::string("set arrow from graph 0, first ") + level + " to graph 1, first " + level +
                      " nohead dt 4 lw 1 lc rgb '#cc0000' front\n";
        // The changes that reach the channel, labelled at the top; those at
        // one sample one under the other.
        size_t label = 1;
        std::vector<uint64_t> samples;
        for (const TimedChange& c : plan_.changes) {
            const std::vector<size_t> instances = reached(c, channel);
            if (instances.empty()) continue;
            const size_t line = 1 + static_cast<size_t>(std::count(samples.begin(), samples.end(), c.sample));
            samples.push_back(c.sample);
            s_ += "set label " + std::to_string(label++) + " " + quoted(c.label) + " at " +
                  number(seconds(c.sample)) + ", graph 1 offset 0.5,-" + std::to_string(line) +
                  " left front font 'Sans,10' tc rgb '" + changeColour(instances) + "'\n";
        }
        if (overs)
            s_ += "set label " + std::to_string(label++) + " 'full scale' at graph 1, first 1 offset -0.5,0.6 right "
                  "front font 'Sans,10' tc rgb '#cc0000'\n";
        if (plan_.tailFrames > 0)
            s_ += "set label " + std::to_string(label++) + " 'input stops (Static)' at " +
                  number(seconds(plan_.audioFrames)) +
                  ", graph 0 offset 0.5,1 left front font 'Sans,10' tc rgb '#555555'\n";
        const std::string low = std::to_string(inputColumn(channel)), high = std::to_string(inputColumn(channel) + 1);
        s_ += "plot " + data() + " using 1:" + low + ":" + high + " with filledcurves fc rgb '" + kInputColour +
              "' fs transparent solid 0.6 noborder title " + quoted(single ? "input" : "input ch" + std::to_string(channel + 1)) +
              "\n";
        s_ += "unset label\n";
    }

    // The largest input magnitude of any channel, infinities left out.
    double inputReach() const {
        double reach = 0.0;
        for (const PlotSink::Band& band : in_.data.inputs)
            for (const std::vector<float>* side : {&band.low, &band.high})
                for (float v : *side)
                    if (std::isfinite(v)) reach = std::max(reach, std::fabs(static_cast<double>(v)));
        return reach;
    }

    // The axis each form is drawn against: the amplitude form on the left
    // one; the logarithmic form on the left when it is alone, else on the
    // right.
    std::string axisOf(ReadingForm form) const {
        return form == ReadingForm::Logarithmic && in_.axes[0] ? "x1y2" : "x1y1";
    }

    void axis(const MeterAxis& a, const char* name) {
        s_ += std::string("set ") + name + "range [" + number(a.low()) + ":" + number(a.high()) + "]\n";
        s_ += std::string("set ") + name + "label " + quoted(a.label()) + "\n";
        s_ += std::string("set ") + name + "tics auto\n";
    }

    // What lies on the bottom edge, in small print right of the panel (past
    // the right axis's numbers when there is one), one note over the other.
    void edgeNotes(bool rightAxis) {
        size_t label = 1;
        double offset = 2.5;
        for (const std::optional<MeterAxis>& a : in_.axes) {
            if (!a || a->edgeNote().empty()) continue;
            s_ += "set label " + std::to_string(label++) + " " + lines(a->edgeNote()) + " at graph " +
                  (rightAxis ? "1.07" : "1.01") + ", graph 0 offset 0," + number(offset) +
                  " left font 'Sans,9' tc rgb '#777777'\n";
            offset += 4.0;
        }
    }

    void meterPanel(size_t channel) {
        margins(layout_.meters[channel]);
        markers(channel);
        const bool both = in_.axes[0] && in_.axes[1];
        axis(in_.axes[0] ? *in_.axes[0] : *in_.axes[1], "y");
        if (both) {
            axis(*in_.axes[1], "y2");
            s_ += "set ytics nomirror\n";
        } else {
            s_ += "unset y2tics\nunset y2label\nset ytics mirror\n";
        }
        edgeNotes(both);
        s_ += plan_.channels == 1 ? "set key notitle\n"
                                  : "set key title " + quoted("ch" + std::to_string(channel + 1)) + " left\n";
        std::vector<size_t> mine;
        for (size_t k = 0; k < plan_.instances.size(); ++k)
            if (plan_.instances[k].channel == channel) mine.push_back(k);
        std::vector<std::string> plots;
        std::vector<std::string> overlays;
        for (size_t k : mine) {
            const InstancePlan& instance = plan_.instances[k];
            const std::string c = colour(paletteIndex(instance));
            bool titled = false;
            for (size_t f = 0; f < kReadingForms; ++f) {
                const ReadingForm form = static_cast<ReadingForm>(f);
                if (in_.data.outputs[k].bands[f].empty()) continue;
                const size_t lowColumn = traceColumn(plan_.channels, k, form);
                const std::string low = std::to_string(lowColumn), high = std::to_string(lowColumn + 1);
                const std::string axes = " axes " + axisOf(form);
                plots.push_back(data() + " using 1:" + low + ":" + high + axes + " with filledcurves fc rgb '" + c +
                                "' fs transparent solid 0.25 noborder notitle");
                plots.push_back(data() + " using 1:" + high + axes + " with lines lw 2 lc rgb '" + c + "' " +
                                (titled ? "notitle" : "title " + quoted(traceName(plan_, instance))));
                titled = true;
                // The same line dashed, drawn again in the opposite order:
                // where traces coincide (one instance switched to another's
                // ballistics, or all at silence) the line comes out striped
                // in their colours instead of hiding all but the last one.
                overlays.insert(overlays.begin(), data() + " using 1:" + high + axes + " with lines lw 2 dt (12,12) lc rgb '" +
                                                      c + "' notitle");
            }
        }
        plots.insert(plots.end(), overlays.begin(), overlays.end());
        if (plots.empty()) plots.push_back("NaN notitle");
        s_ += "plot ";
        for (size_t i = 0; i < plots.size(); ++i) s_ += (i == 0 ? "" : ", ") + plots[i];
        s_ += "\nunset label\nunset y2tics\nunset y2label\n";
    }

    // When the input streams and when each instance sleeps, a lane each;
    // with several channels every other channel's lanes are shaded, so the
    // eye finds a channel's group.
    void lanes() {
        margins(layout_.lanes);
        markers(std::nullopt);
        const size_t count = plan_.instances.size();
        const TimeAxis time = timeAxis(seconds(in_.data.totalFrames));
        s_ += "set format x '" + time.format + "'" + (time.step > 0.0 ? " timedate" : "") + "\nset xlabel '" +
              time.label + "'\nunset ylabel\nunset key\n";
        s_ += "set yrange [-0.5:" + number(static_cast<double>(count) + 0.5) + "] reverse\n";
        s_ += "set ytics ('input streams' 0";
        for (size_t k = 0; k < count; ++k)
            s_ += ", " + quoted(laneLabel(plan_.instances[k])) + " " + std::to_string(k + 1);
        s_ += ") font 'Sans," + std::to_string(layout_.laneFont) + "'\nset ytics mirror\nset grid noytics\n";
        size_t object = 1;
        auto bar = [&](double from, double to, double lane, const char* fill) {
            s_ += "set object " + std::to_string(object++) + " rect from " + number(from) + ", " +
                  number(lane - 0.32) + " to " + number(to) + ", " + number(lane + 0.32) + " fc rgb '" + fill +
                  "' fs solid 0.85 noborder\n";
        };
        if (plan_.channels > 1) {
            for (size_t k = 0; k < count;) {
                size_t end = k;
                while (end < count && plan_.instances[end].channel == plan_.instances[k].channel) ++end;
                if (plan_.instances[k].channel % 2 == 1)
                    s_ += "set object " + std::to_string(object++) + " rect from graph 0, first " +
                          number(static_cast<double>(k) + 0.5) + " to graph 1, first " +
                          number(static_cast<double>(end) + 0.5) + " fc rgb '#e8e8e8' fs solid 1 noborder behind\n";
                k = end;
            }
        }
        if (plan_.audioFrames > 0) bar(0.0, seconds(plan_.audioFrames), 0.0, kInputColour);
        for (size_t k = 0; k < in_.reports.size(); ++k)
            for (const SleepSpan& span : in_.reports[k].sleeps)
                bar(seconds(span.start), seconds(span.end), static_cast<double>(k + 1),
                    colour(paletteIndex(plan_.instances[k])));
        s_ += "plot NaN notitle\n";
    }

    const PlotScriptInput& in_;
    const RunPlan& plan_;
    const PlotLayout layout_;
    std::string s_;
};

}  // namespace

MeterAxes meterAxes(const PlotSink& data, const RunPlan& plan, PlotScale scale) {
    MeterAxes axes;
    for (size_t f = 0; f < kReadingForms; ++f) {
        bool read = false;
        PlotSink::Extent extent;
        for (const PlotSink::Trace& trace : data.outputs) {
            if (trace.bands[f].empty()) continue;
            read = true;
            extent.include(trace.extents[f]);
        }
        const ReadingForm form = static_cast<ReadingForm>(f);
        if (read) axes[f].emplace(form, scale, extent, formItemLabel(plan, form));
    }
    // Both forms in decibels: one range for the levels of both, and the
    // logarithmic axis level for level beside it, so that a reading before
    // an Output Type change and one after it compare by their height.
    constexpr size_t kAmplitude = static_cast<size_t>(ReadingForm::Amplitude);
    constexpr size_t kLogarithmic = static_cast<size_t>(ReadingForm::Logarithmic);
    if (axes[kAmplitude] && axes[kLogarithmic] && axes[kAmplitude]->inDecibels()) {
        PlotSink::Extent amplitude, logarithmic;
        for (const PlotSink::Trace& trace : data.outputs) {
            amplitude.include(trace.extents[kAmplitude]);
            logarithmic.include(trace.extents[kLogarithmic]);
        }
        if (!logarithmic.empty()) {
            // As amplitude readings: sqrt(power), power = 10^(r - 1).
            PlotSink::Extent asAmplitude;
            asAmplitude.low = static_cast<float>(std::pow(10.0, (logarithmic.low - 1.0) / 2.0));
            asAmplitude.high = static_cast<float>(std::pow(10.0, (logarithmic.high - 1.0) / 2.0));
            amplitude.include(asAmplitude);
        }
        axes[kAmplitude].emplace(ReadingForm::Amplitude, scale, amplitude, formItemLabel(plan, ReadingForm::Amplitude));
        axes[kLogarithmic] = MeterAxis::logarithmicBeside(*axes[kAmplitude], logarithmic.silence);
    }
    // A run with nothing read at all still gets an axis to draw on.
    if (!axes[0] && !axes[1]) axes[0].emplace(ReadingForm::Amplitude, scale, PlotSink::Extent{}, formItemLabel(plan, ReadingForm::Amplitude));
    return axes;
}

void writePlotData(std::ostream& out, const PlotSink& data, const RunPlan& plan, const MeterAxes& axes) {
    auto place = [&](size_t form, float v) { return std::isfinite(v) ? axes[form]->place(v) : NAN; };
    for (size_t c = 0; c < data.columns; ++c) {
        out << number(static_cast<double>(c * data.totalFrames / data.columns) / plan.rate);
        for (const PlotSink::Band& band : data.inputs) out << ' ' << value(band.low[c]) << ' ' << value(band.high[c]);
        for (const PlotSink::Trace& trace : data.outputs)
            for (size_t f = 0; f < kReadingForms; ++f) {
                const PlotSink::Band& band = trace.bands[f];
                const bool shown = axes[f].has_value();
                out << ' ' << value(shown ? place(f, band.low[c]) : NAN) << ' '
                    << value(shown ? place(f, band.high[c]) : NAN);
            }
        out << '\n';
    }
}

std::string plotScript(const PlotScriptInput& in) { return Script(in).text(); }

}  // namespace levelscope::host
