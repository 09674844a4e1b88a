// Reading `run`'s command line into its options (command_line, run/run_options):
// times in their three forms, every option, and each malformed one refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/run/run_options.h"

namespace levelscope::host {
namespace {

// One time text, the rate to read it at, and the sample expected.
struct TimeCase {
    const char* text;
    double rate;
    uint64_t sample;
    const char* reason;
};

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
        // Starts at 99 so a call that reported success without writing the sample would fail the
        // comparison.
        uint64_t sample = 99;
        std::string error;
        EXPECT_TRUE(parseTime(c.text, c.rate, sample, error)) << c.reason << ": " << error;
        EXPECT_EQ(sample, c.sample) << c.reason;
    }
}

TEST(ParseTime, RefusesAnythingElseWithAReason) {
    // Suffix of the message for any text that is not a time in one of the three forms.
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
        // Every refusal starts with the text quoted after "bad time", then a reason.
        EXPECT_EQ(error, std::string("bad time '") + c.text + "'" + c.message) << c.reason;
    }
}

TEST(RunArguments, TakesEveryOption) {
    RunOptions o;
    std::string error;
    // --json takes "-" as a value; --plot-scale accepts "Linear" regardless of case.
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
    // The second --at keeps its time text "2smp" unparsed; times are turned into samples later.
    EXPECT_EQ(o.at[1].time, "2smp");
    EXPECT_EQ(o.at[1].pin, "Output Type");
    EXPECT_EQ(o.at[1].item, "dB");
    EXPECT_EQ(o.csv, "a.csv");
    EXPECT_EQ(o.wav, "a.wav");
    EXPECT_EQ(o.plot, "a.png");
    EXPECT_EQ(o.plotScale, PlotScale::Linear);
    EXPECT_EQ(o.json, "-");
    // No positional argument leaves file empty.
    EXPECT_TRUE(o.file.empty());
}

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
    // Cases without --block show its default, 1024.
    for (const auto& c : cases) {
        RunOptions o;
        std::string error;
        // After "--", "-odd.wav" is taken as the file rather than an option.
        ASSERT_TRUE(parseRunArguments(c.args, o, error)) << c.reason << ": " << error;
        EXPECT_EQ(o.block, c.block) << c.reason;
        EXPECT_EQ(o.file, c.file) << c.reason;
    }
}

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
    // Each case checks only that the error starts with the given text, so longer messages still
    // pass.
    for (const auto& c : cases) {
        RunOptions o;
        std::string error;
        EXPECT_FALSE(parseRunArguments(c.args, o, error)) << c.error;
        // rfind from 0 returning 0 means the message begins with c.error.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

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
    // The pin runs to the first '=' after the ':', and the selector starts at the last '@' after
    // that '='; an '@' before the '=' stays in the pin.
    for (const auto& c : cases) {
        RunOptions o;
        std::string error;
        ASSERT_TRUE(parseRunArguments({"--at", c.text}, o, error)) << c.reason << ": " << error;
        ASSERT_EQ(o.at.size(), 1u);
        // text keeps the whole argument as typed, selector included.
        EXPECT_EQ(o.at[0].text, c.text) << c.reason;
        EXPECT_EQ(o.at[0].time, c.time) << c.reason;
        EXPECT_EQ(o.at[0].pin, c.pin) << c.reason;
        EXPECT_EQ(o.at[0].item, c.item) << c.reason;
        EXPECT_EQ(o.at[0].which, c.which) << c.reason;
    }
}

}  // namespace
}  // namespace levelscope::host
