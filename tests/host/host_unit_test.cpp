// The host's pieces on their own: command-line parsing, names, the built-in
// signal, reading texts a module hands out, and the allocation counter.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/library/allocation_probe.h"
#include "host/run/audio_io.h"
#include "host/library/module_memory.h"
#include "host/module_host/pin_info.h"
#include "host/command_line.h"
#include "host/run/run_options.h"
#include "host/run/instance_selector.h"
#include "host/run/run_plan.h"
#include "host/run/run_settings.h"
#include "support/bits.h"

namespace levelscope::host {
namespace {

// One row of the ParseTime table: the text handed to parseTime, the rate it converts at, the
// sample expected, and what to print if the row fails.
struct TimeCase {
    const char* text;
    double rate;
    uint64_t sample;
    const char* reason;
};

// The rows pin down rounding to the nearest sample: 0.00001 s at 48000 Hz is 0.48 of a sample and
// gives 0, 0.0000105 s is 0.504 and gives 1, and 1 s at 1234.5678 Hz gives 1235. A count in smp is
// taken as it stands, whatever the rate.
TEST(ParseTime, ReadsSecondsMillisecondsAndSamples) {
    const TimeCase cases[] = {
        {"3", 48000, 144000, "bare seconds"},
        {"3.0", 48000, 144000, "decimal seconds"},
        {"2.5s", 48000, 120000, "seconds with their unit"},
        {"250ms", 48000, 12000, "milliseconds"},
        {"12000smp", 48000, 12000, "samples, whatever the rate"},
        {"0", 44100, 0, "the very start"},
        {"1e-3", 48000, 48, "exponent notation"},
        {"0.00001", 48000, 0, "0.48 of a sample rounds to the nearest, 0"},
        {"0.0000105", 48000, 1, "0.504 of a sample rounds to 1"},
        {"1", 1234.5678, 1235, "a rate with a fraction"},
    };
    for (const TimeCase& c : cases) {
        // Starting at 99 rather than 0 means the "0" row proves that parseTime writes the sample
        // and does not just leave it alone.
        uint64_t sample = 99;
        std::string error;
        EXPECT_TRUE(parseTime(c.text, c.rate, sample, error)) << c.reason << ": " << error;
        EXPECT_EQ(sample, c.sample) << c.reason;
    }
}

// Each refusal reads "bad time 'TEXT'" and then a reason. form is the reason for anything that is
// not a plain decimal number with an optional s, ms or smp unit. Negatives and fractional sample
// counts get reasons of their own.
TEST(ParseTime, RefusesAnythingElseWithAReason) {
    const std::string form = ": write seconds (3.0), milliseconds (250ms) or samples (12000smp)";
    const struct {
        const char* text;
        std::string message;  // after "bad time 'TEXT'"
        const char* reason;
    } cases[] = {
        {"", form, "empty"},
        {"abc", form, "no number"},
        {"-1", ": times start at 0", "negative"},
        {"-0.5s", ": times start at 0", "negative with unit"},
        {"nan", form, "not a number"},
        {"inf", form, "infinite"},
        {"1e999", form, "overflows"},
        {"1.5smp", ": a sample count is a whole number", "part of a sample"},
        {"3.0x", form, "unknown unit"},
        {"0x10", form, "hexadecimal"},
        {" 3", form, "leading space"},
        {"3 ", form, "trailing space"},
        {"ms", form, "a unit alone"},
    };
    for (const auto& c : cases) {
        uint64_t sample = 0;
        std::string error;
        EXPECT_FALSE(parseTime(c.text, 48000, sample, error)) << c.reason << ": '" << c.text << "'";
        // Compared in full, not by prefix, so any extra text after the reason fails the row.
        EXPECT_EQ(error, std::string("bad time '") + c.text + "'" + c.message) << c.reason;
    }
}

// One call with every option at once. Each --at keeps its time, pin and item as the strings typed,
// as the checks on the second one show. Matching them against a module's pins is left to
// resolveSettings.
TEST(RunArguments, TakesEveryOption) {
    RunOptions o;
    std::string error;
    ASSERT_TRUE(parseRunArguments({"--module", "m.so", "--ballistics", "all", "--output-type", "linear", "--block",
                                   "17", "--rate", "44100", "--tail", "0", "--at", "1.5:ballistics=PPM", "--at",
                                   "2smp:Output Type=dB", "--csv", "a.csv", "--wav", "a.wav", "--plot", "a.png",
                                   "--plot-scale", "Linear", "--json", "-"},
                                  o, error))
        << error;
    EXPECT_EQ(o.module, "m.so");
    EXPECT_EQ(o.ballistics, "all");
    EXPECT_EQ(o.outputType, "linear");
    EXPECT_EQ(o.block, 17);
    EXPECT_EQ(o.rate, 44100.0);
    EXPECT_EQ(o.tail, 0.0);
    ASSERT_EQ(o.at.size(), 2u);
    EXPECT_EQ(o.at[1].time, "2smp");
    EXPECT_EQ(o.at[1].pin, "Output Type");
    EXPECT_EQ(o.at[1].item, "dB");
    EXPECT_EQ(o.csv, "a.csv");
    EXPECT_EQ(o.wav, "a.wav");
    EXPECT_EQ(o.plot, "a.png");
    EXPECT_EQ(o.plotScale, PlotScale::Linear);
    EXPECT_EQ(o.json, "-");
    // No bare argument was given, so no input file is set.
    EXPECT_TRUE(o.file.empty());
}

// The 1024 in the last row is the block size RunOptions keeps when --block is not given. The rows
// show that the file may come before or after the options. They also show that a repeated option
// keeps its last value.
TEST(RunArguments, ReadsTheFormsPeopleType) {
    const struct {
        std::vector<std::string> args;
        int32_t block;
        const char* file;
        const char* reason;
    } cases[] = {
        {{"--block=64"}, 64, "", "an option and its value in one argument"},
        {{"--block", "64", "--block", "128"}, 128, "", "the last of a repeated option wins"},
        {{"in.wav", "--block", "64"}, 64, "in.wav", "the file before the options"},
        {{"--block", "64", "in.wav"}, 64, "in.wav", "the file after them"},
        {{"--", "-odd.wav"}, 1024, "-odd.wav", "after --, a name that starts with a hyphen is the file"},
    };
    for (const auto& c : cases) {
        RunOptions o;
        std::string error;
        ASSERT_TRUE(parseRunArguments(c.args, o, error)) << c.reason << ": " << error;
        EXPECT_EQ(o.block, c.block) << c.reason;
        EXPECT_EQ(o.file, c.file) << c.reason;
    }
}

// Errors are checked by prefix, so a message may go on past the part given here. The rows cover
// the block-size bounds (0 and 1048577 refused), rates that are zero or not a number, a negative
// tail, --at with an empty time, pin or item, with ':' and '=' swapped, or with a bare or leading
// '@'. They also cover an option with no value, an unknown plot scale (with a suggestion for a
// near miss), and --rate given alongside a file.
TEST(RunArguments, RefusesMalformedOnes) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--block", "0"}, "bad block size '0'"},
        {{"--block", "1048577"}, "bad block size '1048577'"},
        {{"--block", "12.5"}, "bad block size '12.5'"},
        {{"--rate", "0"}, "bad sample rate '0'"},
        {{"--rate", "nan"}, "bad sample rate 'nan'"},
        {{"--tail", "-1"}, "bad tail '-1'"},
        {{"--at", "1.0:=PPM"}, "bad --at '1.0:=PPM'"},
        {{"--at", ":ballistics=PPM"}, "bad --at ':ballistics=PPM'"},
        {{"--at", "1.0:ballistics="}, "bad --at '1.0:ballistics='"},
        {{"--at", "1.0=ballistics:PPM"}, "bad --at '1.0=ballistics:PPM'"},
        {{"--at", "1.0:ballistics=PPM@"},
         "bad --at '1.0:ballistics=PPM@': name the instance after the '@' (a column number, an instance or a "
         "ballistics), or leave out the '@' for every instance"},
        {{"--at", "1.0:ballistics=@VU"}, "bad --at '1.0:ballistics=@VU'"},
        {{"--at", "1.0:ballistics=@"}, "bad --at '1.0:ballistics=@'"},
        {{"--csv"}, "--csv needs a value"},
        {{"--plot-scale", "log"}, "bad plot scale 'log' (db or linear)"},
        {{"--plot-scale", "lin"}, "bad plot scale 'lin'; did you mean linear? (db or linear)"},
        {{"a.wav", "--rate", "8000"}, "--rate is for the built-in signal"},
        {{"-x"}, "unknown option -x"},
    };
    for (const auto& c : cases) {
        RunOptions o;
        std::string error;
        EXPECT_FALSE(parseRunArguments(c.args, o, error)) << c.error;
        // rfind with position 0 only tries a match starting at 0, so it returns 0 exactly when
        // error begins with c.error, and npos otherwise.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// The split rules: an '@' before the '=' is part of the pin, and the last '@' after it starts the
// selector. That is why "a@b@c" gives item "a@b" and selector "c". Without any '@', which stays
// empty, meaning every instance. text keeps the whole argument for messages.
TEST(RunArguments, SplitsATimedChangeAndItsSelector) {
    const struct {
        const char* text;
        const char* time;
        const char* pin;
        const char* item;
        const char* which;
        const char* reason;
    } cases[] = {
        {"3.0:ballistics=PPM", "3.0", "ballistics", "PPM", "", "no selector: every instance"},
        {"3.0:ballistics=PPM@VU", "3.0", "ballistics", "PPM", "VU", "a ballistics"},
        {"250ms:Output Type=linear@2", "250ms", "Output Type", "linear", "2", "a column, any pin"},
        {"1:ballistics=Peak@ch2 PPM", "1", "ballistics", "Peak", "ch2 PPM", "an instance label with a space"},
        {"1:mode=a@b@c", "1", "mode", "a@b", "c", "the last '@' starts the selector"},
        {"1:mo@de=Fast", "1", "mo@de", "Fast", "", "an '@' before the '=' belongs to the pin"},
    };
    for (const auto& c : cases) {
        RunOptions o;
        std::string error;
        ASSERT_TRUE(parseRunArguments({"--at", c.text}, o, error)) << c.reason << ": " << error;
        ASSERT_EQ(o.at.size(), 1u);
        EXPECT_EQ(o.at[0].text, c.text) << c.reason;
        EXPECT_EQ(o.at[0].time, c.time) << c.reason;
        EXPECT_EQ(o.at[0].pin, c.pin) << c.reason;
        EXPECT_EQ(o.at[0].item, c.item) << c.reason;
        EXPECT_EQ(o.at[0].which, c.which) << c.reason;
    }
}

// A PinInfo for an audio pin with only index, name and direction set, for hand-built module
// descriptions.
PinInfo audioPin(int32_t index, const char* name, int32_t direction) {
    PinInfo p;
    p.index = index;
    p.name = name;
    p.direction = direction;
    p.dataType = PinDataType_Audio;
    return p;
}

// An input list pin. An item's position in items is the item number used in Setting pairs and
// --ballistics lists, so "PPM" at position 1 is item 1.
PinInfo listPin(int32_t index, const char* name, const char* defaultValue, std::vector<std::string> items) {
    PinInfo p;
    p.index = index;
    p.name = name;
    p.direction = PinDirection_In;
    p.dataType = PinDataType_List;
    p.defaultValue = defaultValue;
    p.items = std::move(items);
    return p;
}

// What describeModule reads of our meter and of the toy module, without
// loading either.
ModuleDescription meterModule() {
    // input and output name pins 0 and 3, and lists holds the indices of the list pins in order:
    // Ballistics (1), then Output Type (2).
    ModuleDescription m;
    m.name = "Levelscope";
    m.pins = {audioPin(0, "Input", PinDirection_In), listPin(1, "Ballistics", "VU", {"VU", "PPM", "Peak", "Headroom"}),
              listPin(2, "Output Type", "dB", {"dB", "linear"}), audioPin(3, "Output", PinDirection_Out)};
    m.input = 0;
    m.output = 3;
    m.lists = {1, 2};
    return m;
}

// A module whose only list pin is Mode, with neither Ballistics nor Output Type, so tests can show
// which names come from the module and which options need those two pins.
ModuleDescription toyModule() {
    ModuleDescription m;
    m.name = "Toy follower";
    m.pins = {audioPin(0, "In", PinDirection_In), listPin(1, "Mode", "Hold", {"Hold", "Fast"}),
              audioPin(2, "Out", PinDirection_Out)};
    m.input = 0;
    m.output = 2;
    m.lists = {1};
    return m;
}

// Runs of our meter and of the toy module, laid out as planRun lays them
// out: per channel, one instance per ballistics in the module's order.
class SelectInstances : public ::testing::Test {
protected:
    // Plans one instance per channel and ballistics, using pin 1 (Ballistics) as the list that
    // tells instances apart and every list at its default as the starting setting. ballistics
    // holds item numbers of pin 1, so {0, 1, 2, 3} is VU, PPM, Peak, Headroom.
    std::vector<InstancePlan> meterRun(size_t channels, const std::vector<int32_t>& ballistics) const {
        return planInstances(channels, ballistics, &meter.pin(1), meter.name, defaultSetting(meter));
    }

    // Members are initialised in declaration order, so meter must come first: items and every run
    // below read it.
    const ModuleDescription meter = meterModule();
    // A reference into meter, so it is valid only as long as the fixture is.
    const std::vector<std::string>& items = meter.pin(1).items;
    const std::vector<InstancePlan> all = meterRun(1, {0, 1, 2, 3});
    // Two channels of four ballistics make eight instances, channel by channel: ch1 VU to Headroom
    // at 0 to 3, ch2 at 4 to 7.
    const std::vector<InstancePlan> stereoAll = meterRun(2, {0, 1, 2, 3});
    const std::vector<InstancePlan> ppmOnly = meterRun(1, {1});
    const std::vector<InstancePlan> vuOnly = meterRun(1, {0});
    const std::vector<InstancePlan> stereoVu = meterRun(2, {0});
    const std::vector<InstancePlan> stereoPeak = meterRun(2, {2});
    // -1 and no list pin stand for a module without a Ballistics list, and its single instance is
    // labelled with the module's name.
    const std::vector<InstancePlan> foreign = planInstances(1, {-1}, nullptr, "Toy follower", {});
    const std::vector<std::string> none;
};

// Columns count from 1 and pick index column minus 1, so "4" and "004" both pick 3. In stereoAll,
// column 6 is index 5, which is ch2 PPM, and "VU" picks 0 and 4, one per channel. name reports
// back what was picked: the ballistics when it covers several instances, otherwise the instance's
// label.
TEST_F(SelectInstances, ByColumnLabelOrBallistics) {
    const struct {
        const std::vector<InstancePlan>& run;
        const std::vector<std::string>& items;
        const char* which;
        std::vector<size_t> chosen;
        const char* name;
        const char* reason;
    } cases[] = {
        {all, items, "1", {0}, "VU", "the first column"},
        {all, items, "4", {3}, "Headroom", "the last column"},
        {all, items, "004", {3}, "Headroom", "leading zeros"},
        {all, items, "VU", {0}, "VU", "a ballistics of a mono run is one instance"},
        {all, items, "head-room", {3}, "Headroom", "matched like list items"},
        {all, items, "ppm", {1}, "PPM", "lower case"},
        {stereoAll, items, "VU", {0, 4}, "VU", "a ballistics takes it on every channel"},
        {stereoAll, items, "6", {5}, "ch2 PPM", "a column of a two-channel run"},
        {stereoAll, items, "ch2 PPM", {5}, "ch2 PPM", "one instance by its label"},
        {stereoAll, items, "CH1-headroom", {3}, "ch1 Headroom", "a label matched like list items"},
        {ppmOnly, items, "PPM", {0}, "PPM", "the one instance by its ballistics"},
        {ppmOnly, items, "1", {0}, "PPM", "the one instance by its column"},
        {stereoPeak, items, "peak", {0, 1}, "Peak", "both channels of a single ballistics"},
        {foreign, none, "1", {0}, "Toy follower", "a module without a Ballistics list, by column"},
        {foreign, none, "toy follower", {0}, "Toy follower", "a module without a Ballistics list, by label"},
    };
    for (const auto& c : cases) {
        // Seeded with 99 so a pass proves selectInstances replaces the vector: appending would
        // leave {99, 0}.
        std::vector<size_t> chosen = {99};
        std::string name, error;
        // "T" is the text the error messages quote after --at, as the refusal cases show.
        ASSERT_TRUE(selectInstances(c.which, c.run, c.items, "T", chosen, name, error)) << c.reason << ": " << error;
        EXPECT_EQ(chosen, c.chosen) << c.reason;
        EXPECT_EQ(name, c.name) << c.reason;
    }
}

// Each error states the problem, then lists in parentheses what the run offers: "a column from 1
// to N" or "column 1" for a single instance, plus the ballistics or labels. A near miss such as
// 'ch3 VU' also gets a "did you mean". A string of digits too large to count is still reported as
// a missing column, while -1 and 1.5 count as unknown instances.
TEST_F(SelectInstances, RefusesWhatTheRunDoesNotHaveAndSaysWhatItHas) {
    const struct {
        const std::vector<InstancePlan>& run;
        const std::vector<std::string>& items;
        const char* which;
        const char* error;
        const char* reason;
    } cases[] = {
        {all, items, "0", "no column 0 in --at T: the run has 4 instances (give a column from 1 to 4 or one of VU, PPM, "
                          "Peak, Headroom)", "columns count from 1"},
        {all, items, "5", "no column 5 in --at T: the run has 4 instances", "past the last column"},
        {all, items, "99999999999999999999", "no column 99999999999999999999 in --at T", "a column too big to count"},
        {vuOnly, items, "2", "no column 2 in --at T: the run has 1 instance (give column 1 or VU)", "one instance"},
        {all, items, "Loud", "unknown instance 'Loud' in --at T (give a column from 1 to 4 or one of VU, PPM, Peak, "
                             "Headroom)", "neither a label nor a ballistics"},
        {all, items, "-1", "unknown instance '-1' in --at T", "a negative number is no column"},
        {all, items, "1.5", "unknown instance '1.5' in --at T", "a fraction is no column"},
        {vuOnly, items, "Peak", "no instance started with ballistics Peak in --at T (give column 1 or VU)",
         "a ballistics no instance started with"},
        {stereoVu, items, "ch3 VU", "unknown instance 'ch3 VU' in --at T; did you mean ch1 VU? (give a column from 1 to "
                                    "2 or one of ch1 VU, ch2 VU, VU)", "a channel the file does not have"},
        {foreign, none, "VU", "unknown instance 'VU' in --at T (give column 1 or Toy follower)",
         "no Ballistics list to name"},
    };
    for (const auto& c : cases) {
        std::vector<size_t> chosen;
        std::string name, error;
        EXPECT_FALSE(selectInstances(c.which, c.run, c.items, "T", chosen, name, error)) << c.reason;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.reason << ": " << error;
        // Every message must fit on one line, whatever it lists.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.reason << ": one line";
    }
}

// Parses args and records a failure in the calling test if they are refused, but returns the
// options either way so the caller can go on.
RunOptions optionsOf(const std::vector<std::string>& args) {
    RunOptions options;
    std::string error;
    EXPECT_TRUE(parseRunArguments(args, options, error)) << error;
    return options;
}

TEST(ResolveSettings, NamesBecomePinsAndItemsOfTheModule) {
    const ModuleDescription meter = meterModule(), toy = toyModule();
    const struct {
        const ModuleDescription& module;
        std::vector<std::string> args;
        Setting setting;
        std::vector<int32_t> ballistics;
        std::vector<std::pair<int32_t, int32_t>> changes;  // pin, item of each --at
        const char* reason;
    } cases[] = {
        {meter, {}, {{1, 0}, {2, 0}}, {}, {}, "every list at its default"},
        {meter, {"--ballistics", "all"}, {{1, 0}, {2, 0}}, {0, 1, 2, 3}, {}, "an instance per ballistics"},
        {meter, {"--ballistics", "ppm"}, {{1, 0}, {2, 0}}, {1}, {}, "one ballistics, named in lower case"},
        {meter, {"--output-type", "linear"}, {{1, 0}, {2, 1}}, {}, {}, "the output type every instance starts with"},
        {meter, {"--at", "3.0:output-type=linear@VU", "--at", "1:Ballistics=head-room"}, {{1, 0}, {2, 0}}, {},
         {{2, 1}, {1, 3}}, "changes in the order given, names matched like list items"},
        {toy, {"--at", "2.0:mode=Fast"}, {{1, 0}}, {}, {{1, 1}}, "a module with other lists"},
    };
    for (const auto& c : cases) {
        StartSettings start;
        std::string error;
        // optionsOf parses afresh for each row, so no option carries over from one row to the
        // next.
        ASSERT_TRUE(resolveSettings(optionsOf(c.args), c.module, start, error)) << c.reason << ": " << error;
        EXPECT_EQ(start.setting, c.setting) << c.reason;
        EXPECT_EQ(start.ballistics, c.ballistics) << c.reason;
        ASSERT_EQ(start.changes.size(), c.changes.size()) << c.reason;
        for (size_t i = 0; i < c.changes.size(); ++i)
            EXPECT_EQ(std::make_pair(start.changes[i].pin, start.changes[i].item), c.changes[i]) << c.reason;
    }
}

// Messages are compared whole. An unknown item names its list as "ballistics" or "output type" for
// those two pins and by the pin's own name ("Mode item") otherwise. --ballistics and --output-type
// need list pins named Ballistics and Output Type, and on a module without them the message lists
// the pins it does have.
TEST(ResolveSettings, RefusesWhatTheModuleDoesNotDeclareAndSaysWhatItDoes) {
    const ModuleDescription meter = meterModule(), toy = toyModule();
    const struct {
        const ModuleDescription& module;
        std::vector<std::string> args;
        const char* error;
        const char* reason;
    } cases[] = {
        {meter, {"--ballistics", "Loud"}, "unknown ballistics 'Loud' (the module offers VU, PPM, Peak, Headroom)",
         "an unknown ballistics"},
        {meter, {"--output-type", "decibel"}, "unknown output type 'decibel' (the module offers dB, linear)",
         "an unknown output type"},
        {meter, {"--at", "1.0:ballistics=Slow"}, "unknown ballistics 'Slow' (the module offers VU, PPM, Peak, Headroom)",
         "an unknown item in --at"},
        {meter, {"--at", "1.0:volume=3"},
         "unknown pin 'volume' in --at 1.0:volume=3 (the module's list pins: Ballistics, Output Type)",
         "an unknown pin in --at"},
        {toy, {"--ballistics", "all"}, "--ballistics: the module has no list pin named Ballistics (its list pins: Mode)",
         "--ballistics for a module without that list"},
        {toy, {"--output-type", "dB"},
         "--output-type: the module has no list pin named Output Type (its list pins: Mode)",
         "--output-type for a module without that list"},
        {toy, {"--at", "1:mode=Slow"}, "unknown Mode item 'Slow' (the module offers Hold, Fast)",
         "an item of another module's list"},
    };
    for (const auto& c : cases) {
        StartSettings start;
        std::string error;
        EXPECT_FALSE(resolveSettings(optionsOf(c.args), c.module, start, error)) << c.reason;
        EXPECT_EQ(error, c.error) << c.reason;
    }
}

// The built-in signal at 48 kHz: 9.5 s, 456,000 samples, then the tail.
class PlanRun : public ::testing::Test {
protected:
    // Parses, resolves names against the meter, then plans over the built-in signal. The first
    // step that fails returns false with its message in error.
    bool plan(const std::vector<std::string>& args, RunPlan& out, std::string& error) {
        const RunOptions options = optionsOf(args);
        StartSettings start;
        if (!resolveSettings(options, meter, start, error)) return false;
        return planRun(options, meter, start, *signal, out, error);
    }
    const ModuleDescription meter = meterModule();
    const std::unique_ptr<AudioSource> signal = makeBuiltinSignal(48000.0);
};

// 504000 frames are the signal's 456000 plus a default tail of 48000, one second at 48 kHz. The
// 3.0 s change lands on 3.0 × 48000 = 144000 and the 1000smp one on 1000, so sorting puts the
// later-given change first. Labels use the module's spelling of pin and item, prefixed by the
// selector's name when there is one.
TEST_F(PlanRun, ChangesAtTheirSamplesInTimeOrderForTheInstancesNamed) {
    RunPlan p;
    std::string error;
    ASSERT_TRUE(plan({"--ballistics", "all", "--at", "3.0:ballistics=PPM@VU", "--at", "1000smp:output-type=linear"},
                     p, error))
        << error;
    EXPECT_EQ(p.totalFrames(), 504000u);
    EXPECT_EQ(instanceLabels(p), (std::vector<std::string>{"VU", "PPM", "Peak", "Headroom"}));
    ASSERT_EQ(p.changes.size(), 2u);
    EXPECT_EQ(p.changes[0].sample, 1000u) << "sorted by sample, not by the order given";
    EXPECT_EQ(p.changes[0].label, "Output Type=linear");
    EXPECT_TRUE(p.changes[0].instances.empty()) << "no selector: every instance";
    EXPECT_EQ(p.changes[1].sample, 144000u);
    EXPECT_EQ(p.changes[1].label, "VU: Ballistics=PPM");
    EXPECT_EQ(p.changes[1].instances, std::vector<size_t>{0});
    // Each instance starts with its own Ballistics item, here 1 (PPM) for the second, and Output
    // Type at item 0.
    EXPECT_EQ(p.instances[1].settings, (Setting{{1, 1}, {2, 0}})) << "the PPM instance starts as PPM";
}

// The run ends at totalFrames, and a time landing exactly there is past the last sample. 10.5 s ×
// 48000 = 504000 is refused, and with --tail 0 the end is the audio's 456000 samples, or 9.5 s.
TEST_F(PlanRun, RefusesATimePastTheEndOfTheRun) {
    const struct {
        std::vector<std::string> args;
        const char* error;
        const char* reason;
    } cases[] = {
        {{"--at", "10.5:ballistics=PPM"}, "bad time '10.5': the run ends at 10.5 s (sample 504000)", "the sample after the last"},
        {{"--tail", "0", "--at", "456000smp:ballistics=PPM"}, "bad time '456000smp': the run ends at 9.5 s (sample 456000)",
         "no tail: the audio's end"},
    };
    for (const auto& c : cases) {
        RunPlan p;
        std::string error;
        EXPECT_FALSE(plan(c.args, p, error)) << c.reason;
        EXPECT_EQ(error, c.error) << c.reason;
    }
}

// Only commas split items: spaces stay inside an item, and an empty item between two commas is
// kept. An empty string yields no items rather than one empty item.
TEST(Names, ListItemsSplitAtCommasOnly) {
    EXPECT_EQ(splitListItems("VU,PPM,Peak,Headroom"), (std::vector<std::string>{"VU", "PPM", "Peak", "Headroom"}));
    EXPECT_EQ(splitListItems("dB"), (std::vector<std::string>{"dB"}));
    EXPECT_EQ(splitListItems(""), (std::vector<std::string>{}));
    EXPECT_EQ(splitListItems("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(splitListItems("Two words,x"), (std::vector<std::string>{"Two words", "x"}));
}

// findItem returns the item's index or -1, ignoring case, spaces, dashes and underscores. "Peaks"
// does not match "Peak", so there is no prefix matching. Neither "" nor "-" matches anything.
TEST(Names, MatchIgnoringCaseSpacesAndDashes) {
    const std::vector<std::string> items = {"VU", "PPM", "Peak", "Headroom", "Output Type"};
    const struct {
        const char* name;
        int32_t found;
    } cases[] = {{"VU", 0}, {"vu", 0}, {"ppm", 1}, {"PEAK", 2}, {"head-room", 3}, {"output-type", 4},
                 {"output_type", 4}, {"OutputType", 4}, {"Peaks", -1}, {"", -1}, {"-", -1}};
    for (const auto& c : cases) EXPECT_EQ(findItem(items, c.name), c.found) << c.name;
}

// The segments run end to end from sample 0, each lround(seconds × 48000) samples long. A tone's
// largest absolute sample must equal amplitudeOf(peakDbfs) exactly, and a silence must be all
// zeros.
TEST(BuiltinSignal, BurstsAtTheirLevelsBetweenSilences) {
    std::unique_ptr<AudioSource> s = makeBuiltinSignal(48000.0);
    ASSERT_EQ(s->frames(), 456000u);
    EXPECT_EQ(s->channels(), 1u);
    std::vector<std::vector<float>> samples;
    std::string error;
    ASSERT_TRUE(s->read(456000, samples, error));
    size_t at = 0;
    for (const SignalSegment& segment : builtinSegments()) {
        const size_t length = static_cast<size_t>(std::lround(segment.seconds * 48000));
        float peak = 0.0f;
        for (size_t i = at; i < at + length; ++i) peak = std::max(peak, std::fabs(samples[0][i]));
        const float expected = segment.tone ? static_cast<float>(amplitudeOf(segment.peakDbfs)) : 0.0f;
        EXPECT_EQ(peak, expected) << "segment at " << at << " peaks on an exact sample";
        at += length;
    }
    // amplitudeOf turns dBFS into a linear amplitude: 0 dB is exactly 1.0 and -6 dB is 10^(-6/20),
    // about 0.5012.
    EXPECT_FLOAT_EQ(static_cast<float>(amplitudeOf(-6.0)), 0.501187234f);
    EXPECT_EQ(amplitudeOf(0.0), 1.0);
}

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
// The header kind follows the frame count announced to create, not what gets written. Each row
// writes only 16 frames, yet 1 << 30 mono frames or 3 << 28 frames of four channels already give
// RF64.
TEST(AudioWriter, AWavTooLargeForThirtyTwoBitSizesIsRf64) {
    struct Row {
        uint64_t frames;  // announced
        size_t channels;
        const char* kind;
    };
    const Row rows[] = {
        {48000, 4, "RIFF"},
        {(uint64_t{1} << 30) - 1000, 1, "RIFF"},  // just within 4 GiB
        {uint64_t{1} << 30, 1, "RF64"},
        {uint64_t{3} << 28, 4, "RF64"},
    };
    for (const Row& row : rows) {
        // mkstemp fills in the XXXXXX in place and opens the file, so name is the real path that
        // unlink removes later.
        char name[] = "/tmp/levelscope-wav.XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        std::string error;
        std::unique_ptr<AudioWriter> writer = AudioWriter::create(fd, name, row.channels, 48000, row.frames, error);
        ASSERT_NE(writer, nullptr) << error;
        // 16 frames of row.channels samples each, every sample 0.5.
        const std::vector<float> frames(16 * row.channels, 0.5f);
        ASSERT_TRUE(writer->write(frames.data(), 16, error)) << error;
        ASSERT_TRUE(writer->finish(error)) << error;
        char head[4] = {};
        // pread reads the first four bytes at offset 0 whatever the file position is after finish.
        EXPECT_EQ(pread(fd, head, 4, 0), 4);
        // For RIFF rows, the file's length on disk must equal AudioWriter::fileBytes for the 16
        // frames actually written.
        if (std::string(row.kind) == "RIFF") {
            EXPECT_EQ(static_cast<uint64_t>(lseek(fd, 0, SEEK_END)), AudioWriter::fileBytes(row.channels, 16))
                << "the size announced for a large WAV";
        }
        // The head was read before the file is closed and removed, so its kind can be checked
        // after cleanup.
        close(fd);
        unlink(name);
        EXPECT_EQ(std::string(head, 4), row.kind) << row.frames << " frames of " << row.channels << " channels";
    }
}
#endif

// Reads of 1, 999, 4096 and 17 frames in turn must join into the same samples as one whole read.
// This shows the source carries its position across reads.
TEST(BuiltinSignal, ReadsTheSameInAnyPieces) {
    std::unique_ptr<AudioSource> whole = makeBuiltinSignal(8000.0), pieces = makeBuiltinSignal(8000.0);
    std::vector<std::vector<float>> a, b;
    std::string error;
    ASSERT_TRUE(whole->read(static_cast<size_t>(whole->frames()), a, error));
    std::vector<float> joined;
    for (size_t n : {1, 999, 4096, 17}) {
        ASSERT_TRUE(pieces->read(n, b, error));
        // Only the first n samples of b[0] are appended, so the test needs read to provide at
        // least n, not exactly n.
        joined.insert(joined.end(), b[0].begin(), b[0].begin() + static_cast<ptrdiff_t>(n));
    }
    EXPECT_EQ(std::vector<float>(a[0].begin(), a[0].begin() + static_cast<ptrdiff_t>(joined.size())), joined);
}

// The built-in signal is the demo everyone runs first, on any build: it must
// be the same bits everywhere and still a true sine.
TEST(BuiltinSignal, TheSameBitsOnEveryBuildAndWithinAFloatStepOfTheSine) {
    // The hashes are fixed expected values. A change in any sample's bits at these rates fails the
    // test even when the sine check passes.
    const struct {
        double rate;
        uint64_t hash;
        const char* reason;
    } cases[] = {
        {48000.0, 0x0530231f3ed5c1c5ull, "48 samples per period: zero crossings and peaks on exact samples"},
        {44100.0, 0xd4293748fc0b72b5ull, "a period that is no whole number of samples"},
        {1000.0, 0xb1ffa81cc3553e2dull, "a slow rate, where the tone drops to a quarter of it"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<AudioSource> source = makeBuiltinSignal(c.rate);
        std::vector<std::vector<float>> samples;
        std::string error;
        ASSERT_TRUE(source->read(static_cast<size_t>(source->frames()), samples, error));
        uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the sample bits
        size_t worst = 0;
        uint64_t at = 0;
        // The tone is 1000 Hz at rates of 4000 and above, and a quarter of the rate below that:
        // 250 Hz at a rate of 1000.
        const double frequency = c.rate >= 4000.0 ? 1000.0 : c.rate / 4.0;
        for (const SignalSegment& segment : builtinSegments()) {
            // Segment lengths here round the same way as in BurstsAtTheirLevelsBetweenSilences, so
            // at walks the same boundaries.
            const uint64_t length = static_cast<uint64_t>(std::llround(segment.seconds * c.rate));
            for (uint64_t i = at; i < at + length; ++i) {
                const float v = samples[0][i];
                // The float's 32 bits are hashed least significant byte first, taken by shifting,
                // so the hash does not depend on the machine's byte order.
                const uint32_t bits = bitsOf(v);
                for (int b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
                // Whole cycles off first, so that the reference's own phase
                // is as exact as the signal's.
                const double cycles = frequency * static_cast<double>(i - at) / c.rate;
                const double sine = segment.tone ? amplitudeOf(segment.peakDbfs) *
                                                       std::sin(2.0 * M_PI * (cycles - std::floor(cycles)))
                                                 : 0.0;
                // step is one float spacing at the reference value, the gap up to the next float
                // toward 2.0, so a sample may differ from the double-precision sine by at most
                // that.
                const float step = std::fabs(std::nextafter(static_cast<float>(sine), 2.0f) - static_cast<float>(sine));
                // worst keeps the last offending index plus one, so 0 means every sample was
                // within a step, and the message prints worst - 1.
                if (std::fabs(static_cast<double>(v) - sine) > static_cast<double>(step) + 1e-15) worst = i + 1;
            }
            at += length;
        }
        EXPECT_EQ(worst, 0u) << c.reason << ": sample " << worst - 1 << " is more than a float step off the sine";
        EXPECT_EQ(hash, c.hash) << c.reason << ": 0x" << std::hex << hash;
    }
}

// A page that can be read followed by one that cannot.
class GuardedPage : public ::testing::Test {
protected:
#if defined(_WIN32)
    // Reserves and commits two pages read-write, then makes the second one no-access, so reading
    // past base + page faults.
    void SetUp() override {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
        void* p = VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        ASSERT_NE(p, nullptr);
        base = static_cast<char*>(p);
        DWORD previous = 0;
        ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &previous));
    }
    void TearDown() override { VirtualFree(base, 0, MEM_RELEASE); }
#else
    // Maps two anonymous private pages read-write and then sets the second to PROT_NONE. This
    // gives the same layout as the Windows branch.
    void SetUp() override {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        base = static_cast<char*>(p);
        ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    }
    void TearDown() override { munmap(base, 2 * page); }
#endif
    // base is the start of the two pages, and page is the system page size.
    char* base = nullptr;
    size_t page = 0;
};

// "Input" and its terminator take 6 bytes, placed so the terminator is the last readable byte
// before the guarded page.
TEST_F(GuardedPage, ATextEndingJustBeforeTheBoundaryReads) {
    char* text = base + page - 6;
    std::memcpy(text, "Input", 6);
    std::string out;
    EXPECT_TRUE(readModuleText(text, out));
    EXPECT_EQ(out, "Input");
}

// With five bytes and no terminator, the scan would have to enter the guarded page. readModuleText
// must report failure rather than fault. The isReadable checks show a range crossing the boundary
// is refused while the whole first page passes.
TEST_F(GuardedPage, ATextRunningIntoAnUnreadablePageIsRefusedWithoutAFault) {
    char* text = base + page - 5;
    std::memcpy(text, "Input", 5);  // no terminator before the boundary
    std::string out;
    EXPECT_FALSE(readModuleText(text, out));
    EXPECT_FALSE(isReadable(base + page - 4, 8));
    EXPECT_TRUE(isReadable(base, page));
}

// The third argument limits how far readModuleText looks for a terminator. Ten characters fail
// with a limit of 5, and a limit of 11 leaves room for the ten and the terminator. A null pointer
// is refused, and so is a null range in isReadable.
TEST(ModuleText, NullUnterminatedAndLongTexts) {
    std::string out;
    EXPECT_FALSE(readModuleText(nullptr, out));
    const std::string ten(10, 'x');
    EXPECT_FALSE(readModuleText(ten.c_str(), out, 5)) << "no terminator within the limit";
    EXPECT_TRUE(readModuleText(ten.c_str(), out, 11));
    EXPECT_EQ(out, ten);
    EXPECT_FALSE(isReadable(nullptr, 1));
}

// Only allocations between start and stop count, and none inside a Paused scope. realloc counts
// once as an allocation and once as a release of the old block, which gives 4 of each here. wired
// checks first that the counting hooks are in place at all.
TEST(AllocationProbe, CountsOnlyInsideTheWindowAndNotWhilePaused) {
    ASSERT_TRUE(probe::wired());
    // Storing through volatile pointers keeps each malloc and free pair from being optimised away,
    // so the counts see every call.
    void* volatile outside = std::malloc(8);
    std::free(outside);
    probe::start();
    void* volatile a = std::malloc(16);
    int* volatile b = new int(3);
    {
        const probe::Paused paused;
        void* volatile hidden = std::malloc(16);
        std::free(hidden);
    }
    delete b;
    std::free(a);
    void* volatile c = std::calloc(2, 8);
    c = std::realloc(c, 64);
    std::free(c);
    const probe::Counts counts = probe::stop();
    EXPECT_EQ(counts.allocations, 4u) << "malloc, new, calloc and realloc";
    EXPECT_EQ(counts.releases, 4u) << "delete, free, realloc's old block and the last free";
    void* volatile after = std::malloc(8);
    std::free(after);
    // After stop, current still reports the window's counts, and the allocation made after it is
    // not added.
    EXPECT_EQ(probe::current().allocations, 4u) << "nothing counted once the window closed";
}

}  // namespace
}  // namespace levelscope::host
