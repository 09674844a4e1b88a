// The plot's pieces: which form each reading is in, what the meter axis
// spans and where a reading lands on it, how the panels are laid out, and
// that a ballistics has one colour in every channel's panel.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "host/run/plot_layout.h"
#include "host/run/plot_script.h"

namespace levelscope::host {
namespace {

// Builds one pin; a pin given items takes its first item as default, so every list pin here starts
// at item 0 unless a test changes it.
PinInfo pin(int32_t index, const char* name, int32_t dataType, int32_t direction, std::vector<std::string> items = {}) {
    PinInfo p;
    p.index = index;
    p.name = name;
    p.dataType = dataType;
    p.direction = direction;
    p.items = std::move(items);
    if (!p.items.empty()) p.defaultValue = p.items[0];
    return p;
}

// A meter with our lists, or (withLists false) one with none.
ModuleDescription meter(bool withLists = true) {
    ModuleDescription m;
    m.name = "Meter";
    m.pins = {pin(0, "Input", PinDataType_Audio, PinDirection_In)};
    if (withLists) {
        // Items in this order make ballistics index 0..3 in plan() mean VU, PPM, Peak and
        // Headroom.
        m.pins.push_back(pin(1, "Ballistics", PinDataType_List, PinDirection_In, {"VU", "PPM", "Peak", "Headroom"}));
        // Item 0 is dB and item 1 is linear, which is why kLinear is 1.
        m.pins.push_back(pin(2, "Output Type", PinDataType_List, PinDirection_In, {"dB", "linear"}));
        // Pin indices 1 and 2 are the list pins; the meter without lists has none.
        m.lists = {1, 2};
    }
    // The Output pin's index is the count of pins before it: 3 with the lists, 1 without.
    m.pins.push_back(pin(static_cast<int32_t>(m.pins.size()), "Output", PinDataType_Audio, PinDirection_Out));
    m.input = 0;
    // The output is always the last pin pushed.
    m.output = static_cast<int32_t>(m.pins.size()) - 1;
    return m;
}

// Index of the Output Type pin, valid only for the meter built with its lists.
constexpr int32_t kOutputType = 2;
// readingForms maps this item to ReadingForm::Logarithmic, and item 0 maps to Amplitude.
constexpr int32_t kLinear = 1;  // the item of the logarithmic form

// channels x the ballistics given, each starting at outputType's item, at
// 1000 Hz so that the 10 ms a rise is left out are 10 samples.
RunPlan plan(size_t channels, const std::vector<int32_t>& ballistics, int32_t outputType = 0,
             std::vector<TimedChange> changes = {}, bool withLists = true) {
    RunPlan p;
    p.module = meter(withLists);
    p.rate = 1000.0;
    p.channels = channels;
    // A default length; tests that feed a different number of readings overwrite it before
    // building a sink.
    p.audioFrames = 100;
    // Starts from the module's defaults and changes only the entry for pin kOutputType, so the
    // Ballistics entry keeps item 0.
    Setting start = defaultSetting(p.module);
    for (auto& [pinIndex, item] : start)
        if (pinIndex == kOutputType) item = outputType;
    // With the lists, instances are planned per channel and per ballistics index through pin 1;
    // without them, one index of -1 and no list pin are passed.
    p.instances = withLists ? planInstances(channels, ballistics, &p.module.pin(1), p.module.name, start)
                            : planInstances(channels, {-1}, nullptr, p.module.name, start);
    p.changes = std::move(changes);
    return p;
}

// instances holds the planned instance indices the change applies to; the one-instance cases pass
// none.
TimedChange toLinear(uint64_t sample, std::vector<size_t> instances = {}) {
    return TimedChange{sample, kOutputType, kLinear, "Output Type=linear", std::move(instances)};
}

// Each FormTimeline is a list of (first sample, form) pairs for one instance, and readingForms
// returns one per planned instance in order.
TEST(ReadingForms, FollowTheOutputTypeEachInstanceReadsUnder) {
    using F = ReadingForm;
    const struct {
        RunPlan run;
        std::vector<FormTimeline> forms;
        const char* reason;
    } cases[] = {
        {plan(1, {0}), {{{0, F::Amplitude}}}, "the item dB is the amplitude form"},
        {plan(1, {0}, kLinear), {{{0, F::Logarithmic}}}, "the item linear is the logarithmic form"},
        {plan(1, {0}, 0, {}, false), {{{0, F::Amplitude}}}, "a module without the list reads amplitudes"},
        {plan(1, {0, 1}, 0, {toLinear(40, {1})}), {{{0, F::Amplitude}}, {{0, F::Amplitude}, {40, F::Logarithmic}}},
         "a change for one instance only"},
        {plan(1, {0}, 0, {toLinear(0)}), {{{0, F::Logarithmic}}}, "a change at the first sample replaces the start"},
    };
    // In the fourth case, plan(1, {0, 1}) gives two instances on one channel; only instance 1
    // gains the entry at sample 40. In the fifth, a change at sample 0 leaves one entry rather
    // than two.
    for (const auto& c : cases) EXPECT_EQ(readingForms(c.run), c.forms) << c.reason;
}

// Runs readings (one instance, one channel) through a sink in blocks of 7.
PlotSink sinkOf(const RunPlan& run, const std::vector<float>& readings) {
    // The sink is built with 10; in these 100-sample runs each band entry then covers 10 samples,
    // so entry 5 starts at sample 50.
    PlotSink sink(run, 10);
    std::string error;
    for (size_t start = 0; start < readings.size(); start += 7) {
        // The last block is shorter: for 100 readings, start 98 leaves 2 frames.
        const size_t frames = std::min<size_t>(7, readings.size() - start);
        const std::vector<float> part(readings.begin() + static_cast<ptrdiff_t>(start),
                                      readings.begin() + static_cast<ptrdiff_t>(start + frames));
        // start is each block's first sample within the run, so the sink places a block against
        // the run's form changes; the input channel is all zeros.
        EXPECT_TRUE(sink.block(start, frames, {std::vector<float>(frames, 0.0f)}, {part}, error));
    }
    return sink;
}

TEST(PlotSink, TheExtentLeavesOutSilenceAndTheFirstSamplesOfARise) {
    RunPlan run = plan(1, {0});
    // 100 samples: silence, a rise whose first 10 samples are tiny, a
    // steady quiet reading, silence again and a second rise.
    std::vector<float> readings(100, 0.0f);
    // Samples 5 to 14 are the first 10 after silence, exactly the 10 samples at 1000 Hz that the
    // extent leaves out.
    for (size_t i = 5; i < 15; ++i) readings[i] = 1e-6f * static_cast<float>(i);
    for (size_t i = 15; i < 60; ++i) readings[i] = 0.03f;
    // A lone spike that follows the 0.03 stretch rather than silence, so it counts and sets the
    // high.
    readings[60] = 0.5f;
    // Samples 70 to 79 are again the first 10 after silence and are left out; 0.02 at sample 80 is
    // the eleventh and is kept, which is why the low is 0.02 and not 0.03.
    for (size_t i = 70; i < 80; ++i) readings[i] = 1e-7f;
    for (size_t i = 80; i < 100; ++i) readings[i] = 0.02f;
    run.audioFrames = readings.size();
    const PlotSink sink = sinkOf(run, readings);
    const PlotSink::Extent& extent = sink.outputs[0].extents[0];
    EXPECT_EQ(extent.low, 0.02f) << "the rises' first samples and the silence are left out";
    EXPECT_EQ(extent.high, 0.5f);
    // silence is set because zero readings occur, even though they are kept out of low and high.
    EXPECT_TRUE(extent.silence);
    EXPECT_EQ(sink.outputs[0].bands[0].low[0], 0.0f) << "the picture still shows every reading";
    // bands[0] holds amplitude readings and bands[1] logarithmic ones; with no change, the second
    // stays empty.
    EXPECT_TRUE(sink.outputs[0].bands[1].empty()) << "nothing read in the logarithmic form";
}

TEST(PlotSink, ReadingsGoToTheBandOfTheirForm) {
    RunPlan run = plan(1, {0}, 0, {toLinear(50)});
    std::vector<float> readings(100, 0.25f);
    // -1000 is the logarithmic form's silence value; samples 60 to 69 are the first 10 of the rise
    // after it, so only -0.5 from sample 70 onward counts.
    for (size_t i = 50; i < 100; ++i) readings[i] = i < 60 ? -1000.0f : -0.5f;
    run.audioFrames = readings.size();
    const PlotSink sink = sinkOf(run, readings);
    const PlotSink::Trace& trace = sink.outputs[0];
    EXPECT_EQ(trace.bands[0].high[4], 0.25f);
    // A band entry with no reading of its form holds an infinity rather than a number.
    EXPECT_TRUE(std::isinf(trace.bands[0].high[5])) << "no amplitude after the change";
    EXPECT_EQ(trace.bands[1].low[5], -1000.0f);
    EXPECT_EQ(trace.extents[1].low, -0.5f) << "-1000 and the rise after it are left out";
    // The amplitude extent covers only samples 0 to 49, all 0.25.
    EXPECT_EQ(trace.extents[0].low, 0.25f);
}

// Builds an extent by hand for MeterAxis; silence defaults to false.
PlotSink::Extent extent(float low, float high, bool silence = false) {
    PlotSink::Extent e;
    e.low = low;
    e.high = high;
    e.silence = silence;
    return e;
}

TEST(MeterAxis, SpansTheReadingsShownInTheirUnits) {
    // Used below to check where a -30 dBFS reading is placed.
    const double dB = 20.0 * std::log10(0.0316227766);  // -30 dBFS
    // The expected ranges are the readings' span padded by 4% of itself: on top only for amplitude
    // in dB (floor -35, top 0, 35 * 0.04 = 1.4), on both sides otherwise (-2.5 to 1.0 gives -2.64
    // to 1.14). Linear amplitude pads 0 to 1 by 5%.
    const struct {
        ReadingForm form;
        PlotScale scale;
        PlotSink::Extent readings;
        // Worked example for the +6 dBFS case: low 0.5 is -6.02 dB, and the multiple of 5 at least
        // 3 dB below is -10; span 16.02 * 0.04 = 0.64 on top of 6.02.
        double low, high;  // the range, to 0.01
        const char* reason;
    } cases[] = {
        {ReadingForm::Amplitude, PlotScale::Decibels, extent(0.0316227766f, 0.0316227766f), -35.0, 1.4,
         "-30 dBFS: the floor on the multiple of 5 dB at least 3 dB below, full scale on top"},
        {ReadingForm::Amplitude, PlotScale::Decibels, extent(0.001f, 0.5f), -65.0, 2.6, "-60 dBFS to -6 dBFS"},
        {ReadingForm::Amplitude, PlotScale::Decibels, extent(1e-9f, 1.0f), -120.0, 4.8, "never below -120 dBFS"},
        {ReadingForm::Amplitude, PlotScale::Decibels, extent(0.5f, 2.0f), -10.0, 6.02 + 0.64,
         "readings over full scale stay in view"},
        {ReadingForm::Amplitude, PlotScale::Decibels, PlotSink::Extent{}, -120.0, 4.8, "nothing but silence"},
        {ReadingForm::Amplitude, PlotScale::Linear, extent(0.03f, 0.05f), -0.05, 1.05, "linear: 0 to 1, as always"},
        {ReadingForm::Amplitude, PlotScale::Linear, extent(0.2f, 1.2f), -0.06, 1.26, "linear: past full scale"},
        {ReadingForm::Logarithmic, PlotScale::Decibels, extent(-2.5f, 1.0f, true), -2.64, 1.14,
         "the logarithmic form as read, whatever the scale, -1000 left out, on whole half units"},
        {ReadingForm::Logarithmic, PlotScale::Linear, extent(-3.0f, -3.0f), -5.08, -2.92,
         "one value: 20 dB below it in view, not a zoom into nothing"},
        {ReadingForm::Logarithmic, PlotScale::Decibels, extent(0.69f, 0.71f), -1.08, 1.08,
         "a steady tone with dither: 20 dB of axis, so the dither stays a flat line"},
    };
    for (const auto& c : cases) {
        // The last argument is a text the axis receives; none of these cases depends on it.
        const MeterAxis axis(c.form, c.scale, c.readings, "Output Type x");
        EXPECT_NEAR(axis.low(), c.low, 0.01) << c.reason;
        EXPECT_NEAR(axis.high(), c.high, 0.01) << c.reason;
    }
    // Where a -30 dBFS recording lands: in the top part of the panel, not
    // in its bottom few percent as on the linear axis.
    const MeterAxis decibels(ReadingForm::Amplitude, PlotScale::Decibels, extent(0.0316f, 0.0316f), "x");
    EXPECT_NEAR(decibels.place(0.0316227766f), dB, 1e-4);
    // On -35 to 1.4, -30 dB sits 5 / 36.4, about 0.14, up the panel.
    EXPECT_GT((dB - decibels.low()) / (decibels.high() - decibels.low()), 0.1);
    const MeterAxis linear(ReadingForm::Amplitude, PlotScale::Linear, extent(0.0316f, 0.0316f), "x");
    // On -0.05 to 1.05, 0.0316 sits about 0.074 up, inside the bottom tenth.
    EXPECT_LT((0.0316 - linear.low()) / (linear.high() - linear.low()), 0.1);
}

TEST(MeterAxis, PutsWhatLiesBelowOnTheBottomEdgeAndSaysWhatItShows) {
    // The low 0.01 is -40 dBFS; the floor at least 3 dB below on a multiple of 5 is -45, the
    // figure the edge note names.
    const MeterAxis decibels(ReadingForm::Amplitude, PlotScale::Decibels, extent(0.01f, 0.5f), "Output Type dB");
    EXPECT_EQ(decibels.place(0.0f), decibels.low()) << "silence";
    EXPECT_EQ(decibels.place(1e-9f), decibels.low()) << "below the floor";
    EXPECT_EQ(decibels.label(), "reading, dBFS") << "what a meter user reads, not our internal words";
    EXPECT_NE(decibels.edgeNote().find("below -45 dBFS"), std::string::npos) << decibels.edgeNote();

    const MeterAxis logarithmic(ReadingForm::Logarithmic, PlotScale::Decibels, extent(-2.0f, 1.0f, true),
                                "Output Type linear");
    EXPECT_EQ(logarithmic.place(-1000.0f), logarithmic.low()) << "the silence value";
    // The logarithmic form is placed unchanged on the axis, whatever the scale.
    EXPECT_EQ(logarithmic.place(-1.5f), -1.5) << "as read";
    EXPECT_EQ(logarithmic.label(), "logarithmic reading (1 = full scale, 10 dB a unit)");

    const MeterAxis linear(ReadingForm::Amplitude, PlotScale::Linear, extent(0.01f, 0.5f), "Output Type dB");
    EXPECT_EQ(linear.place(0.25f), 0.25);
    EXPECT_EQ(linear.label(), "reading (1 = full scale, 0 = silence)");
    // Linear amplitude starts at 0, so nothing lies below the axis and the note is empty.
    EXPECT_EQ(linear.edgeNote(), "") << "0 is on the axis";
}

TEST(MeterAxis, BothFormsShareOneScaleOfLevelsSoThatTheyCompareByHeight) {
    // A run whose VU changes to the logarithmic form at 1 s: amplitude
    // readings from 0.01 to 0.5, logarithmic ones of -1 to 0.5.
    RunPlan run = plan(1, {0}, 0, {toLinear(48000)});
    // At 48000 Hz the change at sample 48000 falls at 1 s, halfway through the 96000 samples.
    run.rate = 48000.0;
    run.audioFrames = 96000;
    PlotSink sink(run, 10);
    std::vector<std::vector<float>> inputs{std::vector<float>(96000, 0.1f)}, outputs{std::vector<float>(96000)};
    for (size_t i = 0; i < 48000; ++i) outputs[0][i] = 0.01f + 0.49f * static_cast<float>(i) / 48000.0f;
    for (size_t i = 48000; i < 96000; ++i) outputs[0][i] = -1.0f + 1.5f * static_cast<float>(i - 48000) / 48000.0f;
    std::string error;
    ASSERT_TRUE(sink.block(0, 96000, inputs, outputs, error));
    // axes[0] serves amplitude readings and axes[1] logarithmic ones; both must exist because both
    // forms were read.
    const MeterAxes axes = meterAxes(sink, run, PlotScale::Decibels);
    ASSERT_TRUE(axes[0] && axes[1]);
    const MeterAxis& db = *axes[0];
    const MeterAxis& log = *axes[1];
    // Fraction of the panel's height from its bottom edge, so axes with different units can be
    // compared.
    auto height = [](const MeterAxis& a, double at) { return (at - a.low()) / (a.high() - a.low()); };
    // -6.02 dBFS as an amplitude reading of 0.5 and as the logarithmic
    // reading 0.398 (10*(r - 1) = -6.02): the same height on the panel.
    EXPECT_NEAR(height(db, db.place(0.5f)), height(log, log.place(0.39794f)), 1e-4);
    // The range holds the loudest of both forms: 0.5 logarithmic is -5 dB.
    EXPECT_GE(log.high(), 0.5);
    // The amplitude low 0.01 is -40 dB, which is below -1 logarithmic (-20 dB), so a shared scale
    // must reach at least that far down.
    EXPECT_LE(log.low(), -1.0) << "and the quietest, -20 dB";
    EXPECT_EQ(log.label(), MeterAxis::kLogarithmicLabel);
}

TEST(PlotScript, TheTimeAxisReadsInMinutesAndHoursForLongRuns) {
    const struct {
        double seconds;
        const char* format;
        const char* label;
        double step;
        const char* reason;
    } cases[] = {
        {10.5, "%g", "time (s)", 0.0, "the built-in signal: seconds"},
        {120.0, "%g", "time (s)", 0.0, "two minutes still in seconds"},
        {600.0, "%tM:%02tS", "time (min:s)", 60.0, "ten minutes: a tick a minute"},
        {3500.0, "%tM:%02tS", "time (min:s)", 300.0, "just under an hour: minutes"},
        {3600.0, "%tH:%02tM:%02tS", "time (h:mm:ss)", 300.0, "an hour: h:mm:ss, ticks at 5 minutes"},
        {4.0 * 3600.0, "%tH:%02tM:%02tS", "time (h:mm:ss)", 1800.0, "four hours: half hours"},
    };
    for (const auto& c : cases) {
        // A step of 0 leaves tick spacing unset; long runs get a fixed step so that, for example,
        // 600 s / 60 = 10 and 3600 s / 300 = 12 ticks.
        const TimeAxis axis = timeAxis(c.seconds);
        EXPECT_EQ(axis.format, c.format) << c.reason;
        EXPECT_EQ(axis.label, c.label) << c.reason;
        EXPECT_EQ(axis.step, c.step) << c.reason;
        if (c.step > 0.0) {
            // Four hours at half-hour ticks give 8, the smallest count among the fixed steps.
            EXPECT_LE(c.seconds / axis.step, 12.0) << c.reason << ": at most a dozen ticks";
        }
    }
}

TEST(PlotLayout, OneChannelAsAlwaysMoreChannelsTallerWithRoomForEveryLane) {
    const struct {
        size_t channels, lanes, longestLabel;
        const char* reason;
    } cases[] = {
        {1, 5, 15, "the main command: mono, four instances"},
        {2, 9, 19, "stereo with every ballistics: 'ch1 Headroom asleep'"},
        {6, 25, 19, "six channels with every ballistics"},
        {1, 2, 40, "a module with a long name"},
    };
    int previousHeight = 0;
    for (const auto& c : cases) {
        // Arguments are channels, lane count and the longest lane label's length in characters.
        const PlotLayout layout = layoutPlot(c.channels, c.lanes, c.longestLabel);
        EXPECT_EQ(layout.width, 1600) << c.reason;
        ASSERT_EQ(layout.inputs.size(), c.channels);
        ASSERT_EQ(layout.meters.size(), c.channels);
        if (c.channels == 1) {
            EXPECT_EQ(layout.height, 1000) << c.reason;
        } else {
            EXPECT_GT(layout.height, previousHeight) << c.reason;
        }
        previousHeight = layout.height;
        // Top to bottom without overlaps, the title above and the time axis below.
        double above = 1.0 - 60.0 / layout.height;
        for (size_t ch = 0; ch < c.channels; ++ch) {
            for (const PlotLayout::Span& s : {layout.inputs[ch], layout.meters[ch]}) {
                EXPECT_LE(s.top, above) << c.reason << ", channel " << ch;
                EXPECT_LT(s.bottom, s.top) << c.reason;
                above = s.bottom;
            }
            EXPECT_GE((layout.meters[ch].top - layout.meters[ch].bottom) * layout.height, 200.0)
                << c.reason << ": a meter panel big enough to read";
        }
        EXPECT_LE(layout.lanes.top, above);
        // lanes.bottom times height is the pixels left under the lanes for the time axis.
        EXPECT_GE(layout.lanes.bottom * layout.height, 50.0) << c.reason << ": room for the time axis";
        // Pixel height of one lane: the lanes' span shared evenly among the lane count.
        const double lane = (layout.lanes.top - layout.lanes.bottom) * layout.height / static_cast<double>(c.lanes);
        EXPECT_GE(lane, 1.6 * layout.laneFont) << c.reason << ": a lane holds a line of its labels' text";
        // Sans is at most 0.7 of its size wide a character, and the tics
        // and their gap take about 20 pixels.
        EXPECT_GE(layout.left * layout.width, 0.7 * layout.laneFont * static_cast<double>(c.longestLabel) + 20)
            << c.reason << ": the lane labels fit left of the panels";
        EXPECT_LT(layout.left, layout.right);
    }
}

TEST(PlotScript, EachBallisticsHasOneColourInEveryChannelsPanel) {
    // Three channels times four ballistics give 12 instances, hence 12 output vectors below.
    const RunPlan run = plan(3, {0, 1, 2, 3});
    PlotSink sink(run, 10);
    std::string error;
    const std::vector<std::vector<float>> inputs(3, std::vector<float>(100, 0.1f));
    const std::vector<std::vector<float>> outputs(12, std::vector<float>(100, 0.1f));
    ASSERT_TRUE(sink.block(0, 100, inputs, outputs, error));
    const MeterAxes axes = meterAxes(sink, run, PlotScale::Decibels);
    const std::vector<InstanceReport> reports(12);
    // The strings are a title, a data file name and an image name written into the script.
    const std::string script = plotScript(PlotScriptInput{sink, run, reports, axes, "t", "d.dat", "o.png"});

    std::map<std::string, std::set<std::string>> colours;  // by key entry
    std::map<std::string, int> entries;
    // Group 1 captures each trace's colour and group 2 its key title.
    const std::regex trace("lc rgb '(#[0-9a-f]{6})' title '([^']*)'");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), trace); it != std::sregex_iterator(); ++it) {
        colours[(*it)[2]].insert((*it)[1]);
        entries[(*it)[2]]++;
    }
    std::set<std::string> all;
    for (const char* name : {"VU", "PPM", "Peak", "Headroom"}) {
        // Three entries per title means one per channel, each titled by the ballistics without the
        // channel.
        EXPECT_EQ(entries[name], 3) << name << ": in every channel's panel, named by its ballistics alone";
        EXPECT_EQ(colours[name].size(), 1u) << name << ": one colour in every panel";
        all.insert(colours[name].begin(), colours[name].end());
    }
    // Distinct colours across the four titles show no two ballistics share one.
    EXPECT_EQ(all.size(), 4u) << "four ballistics, four colours";
}

}  // namespace
}  // namespace levelscope::host
