// From options to a plan, against module descriptions written out by hand
// (run/run_settings, run/instance_selector, run/run_plan): names become pins
// and items, --at selectors become instances, times become samples.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/command_line.h"
#include "host/module_host/pin_info.h"
#include "host/run/audio_io.h"
#include "host/run/instance_selector.h"
#include "host/run/run_options.h"
#include "host/run/run_plan.h"
#include "host/run/run_settings.h"

namespace levelscope::host {
namespace {

// Sets only index, name, direction and type; every other PinInfo field keeps the value a
// default-constructed PinInfo gives it.
PinInfo audioPin(int32_t index, const char* name, int32_t direction) {
    PinInfo p;
    p.index = index;
    p.name = name;
    p.direction = direction;
    p.dataType = PinDataType_Audio;
    return p;
}

// A list pin is always an input here. Each item's position in items is the item number that
// settings and changes carry, so for {"VU", "PPM", "Peak", "Headroom"}, PPM is item 1.
// defaultValue names the item a fresh instance starts at.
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
    // Each pin's index equals its position in pins. input and output name the audio pins by index,
    // and lists holds the list pins' indices with Ballistics (1) first, which is why settings
    // below read {1, x}, {2, y}.
    ModuleDescription m;
    m.name = "Levelscope";
    m.pins = {audioPin(0, "Input", PinDirection_In), listPin(1, "Ballistics", "VU", {"VU", "PPM", "Peak", "Headroom"}),
              listPin(2, "Output Type", "dB", {"dB", "linear"}), audioPin(3, "Output", PinDirection_Out)};
    m.input = 0;
    m.output = 3;
    m.lists = {1, 2};
    return m;
}

// Has no Ballistics or Output Type pin, so the tests expect --ballistics and --output-type to be
// refused against it and accept only its Mode items.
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
    // Gives one instance per (channel, ballistics) pair, channel by channel, each starting from
    // the module's default setting. For example, meterRun(2, {0, 1, 2, 3}) yields eight instances:
    // ch1's four, then ch2's, so column 6 is ch2 PPM.
    std::vector<InstancePlan> meterRun(size_t channels, const std::vector<int32_t>& ballistics) const {
        return planInstances(channels, ballistics, &meter.pin(1), meter.name, defaultSetting(meter));
    }

    // meter must stay the first member, because members initialise in declaration order: items
    // refers into meter, and every run below is planned from it.
    const ModuleDescription meter = meterModule();
    const std::vector<std::string>& items = meter.pin(1).items;
    const std::vector<InstancePlan> all = meterRun(1, {0, 1, 2, 3});
    const std::vector<InstancePlan> stereoAll = meterRun(2, {0, 1, 2, 3});
    const std::vector<InstancePlan> ppmOnly = meterRun(1, {1});
    const std::vector<InstancePlan> vuOnly = meterRun(1, {0});
    const std::vector<InstancePlan> stereoVu = meterRun(2, {0});
    const std::vector<InstancePlan> stereoPeak = meterRun(2, {2});
    // A run whose module has no Ballistics list. It has ballistics -1, no list pin and an empty
    // starting setting, so its only label is the module's name.
    const std::vector<InstancePlan> foreign = planInstances(1, {-1}, nullptr, "Toy follower", {});
    // Passed as the item list with foreign, so no ballistics name can match there.
    const std::vector<std::string> none;
};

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
        // Starts with a sentinel, so the check below also proves that selectInstances replaces the
        // vector's contents rather than appending to them or leaving them as they were.
        std::vector<size_t> chosen = {99};
        std::string name, error;
        // "T" stands for the --at text that messages quote as "--at T". ASSERT ends the test at
        // the first case that cannot select, so chosen and name are only compared after a success.
        ASSERT_TRUE(selectInstances(c.which, c.run, c.items, "T", chosen, name, error)) << c.reason << ": " << error;
        EXPECT_EQ(chosen, c.chosen) << c.reason;
        EXPECT_EQ(name, c.name) << c.reason;
    }
}

TEST_F(SelectInstances, RefusesWhatTheRunDoesNotHaveAndSaysWhatItHas) {
    // Each case gives the start of the expected message, not all of it. 99999999999999999999 is
    // above 2^64, so it must be refused as a column rather than wrap round to a small number.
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
        // rfind(c.error, 0) == 0 holds only when the message begins with c.error. A case can
        // therefore leave out the hint that follows, such as "(give a column from 1 to 4 ...)".
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.reason << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.reason << ": one line";
    }
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. A failed parse is still recorded, and the partly filled options are returned.
RunOptions optionsOf(const std::vector<std::string>& args) {
    RunOptions options;
    std::string error;
    EXPECT_TRUE(parseRunArguments(args, options, error)) << error;
    return options;
}

TEST(ResolveSettings, NamesBecomePinsAndItemsOfTheModule) {
    const ModuleDescription meter = meterModule(), toy = toyModule();
    // setting lists (pin, item) for every list pin. For example, --output-type linear gives {2,
    // 1}, since linear is item 1 of Output Type's {dB, linear}. ballistics stays empty unless
    // --ballistics is given, and "all" lists every item in the module's order.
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
        ASSERT_TRUE(resolveSettings(optionsOf(c.args), c.module, start, error)) << c.reason << ": " << error;
        EXPECT_EQ(start.setting, c.setting) << c.reason;
        EXPECT_EQ(start.ballistics, c.ballistics) << c.reason;
        // Checks the size first so the loop never reads past start.changes. Here the changes keep
        // the order of the --at options; sorting by time happens only in planRun.
        ASSERT_EQ(start.changes.size(), c.changes.size()) << c.reason;
        for (size_t i = 0; i < c.changes.size(); ++i)
            EXPECT_EQ(std::make_pair(start.changes[i].pin, start.changes[i].item), c.changes[i]) << c.reason;
    }
}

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
    // Compares the whole message, unlike the prefix check on selectInstances' errors, so the list
    // of offered pins or items must match exactly.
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
    // The two steps a run takes, in order: resolveSettings turns names into pins and items, then
    // planRun lays out instances and changes over the signal. It stops at the first failure with
    // that step's error.
    bool plan(const std::vector<std::string>& args, RunPlan& out, std::string& error) {
        const RunOptions options = optionsOf(args);
        StartSettings start;
        if (!resolveSettings(options, meter, start, error)) return false;
        return planRun(options, meter, start, *signal, out, error);
    }
    const ModuleDescription meter = meterModule();
    // From the class comment and the tests' numbers, 456,000 samples of audio plus a default tail
    // of 48,000 samples (one second at 48 kHz) make a run of 504,000.
    const std::unique_ptr<AudioSource> signal = makeBuiltinSignal(48000.0);
};

TEST_F(PlanRun, ChangesAtTheirSamplesInTimeOrderForTheInstancesNamed) {
    RunPlan p;
    std::string error;
    ASSERT_TRUE(plan({"--ballistics", "all", "--at", "3.0:ballistics=PPM@VU", "--at", "1000smp:output-type=linear"},
                     p, error))
        << error;
    // 504000 = 456000 audio samples + 48000 of tail, which is 10.5 s at 48 kHz.
    EXPECT_EQ(p.totalFrames(), 504000u);
    EXPECT_EQ(instanceLabels(p), (std::vector<std::string>{"VU", "PPM", "Peak", "Headroom"}));
    ASSERT_EQ(p.changes.size(), 2u);
    // 1000smp names a sample directly, while 3.0 s becomes 3.0 × 48000 = 144000. So the change
    // given second sorts first.
    EXPECT_EQ(p.changes[0].sample, 1000u) << "sorted by sample, not by the order given";
    EXPECT_EQ(p.changes[0].label, "Output Type=linear");
    EXPECT_TRUE(p.changes[0].instances.empty()) << "no selector: every instance";
    EXPECT_EQ(p.changes[1].sample, 144000u);
    EXPECT_EQ(p.changes[1].label, "VU: Ballistics=PPM");
    // @VU picks only the instance that started as VU, column 1, which is index 0.
    EXPECT_EQ(p.changes[1].instances, std::vector<size_t>{0});
    // Ballistics takes item 1 (PPM), and Output Type keeps item 0 (dB) because the linear change
    // comes later, not at the start.
    EXPECT_EQ(p.instances[1].settings, (Setting{{1, 1}, {2, 0}})) << "the PPM instance starts as PPM";
}

TEST_F(PlanRun, RefusesATimePastTheEndOfTheRun) {
    // A time equal to the run's end is refused, because the last sample is one before it. 10.5 s
    // gives sample 504000, past the last sample 503999. With --tail 0, the end falls at the
    // audio's 456000.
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

}  // namespace
}  // namespace levelscope::host
