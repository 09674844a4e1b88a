// What a meter user reads from `run`: readings in dBFS with their form
// named, Headroom's lowest reading, what a held final reading is, lists of
// ballistics, and input samples above full scale, through the command line
// and checked against the CSV of the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "audio_file_bytes.h"
#include "host/run/plot_script.h"
#include "cli_test_support.h"
#include "host_test_support.h"

namespace levelscope::testing {
namespace {

using json = nlohmann::json;

// Amplitude reading to dBFS: 0.5 gives -6.02; 0 gives minus infinity.
double dbfs(double reading) { return 20.0 * std::log10(reading); }

// The lines of text that begin with prefix, for a look at one row.
std::string lineStarting(const std::string& text, const std::string& prefix) {
    // Returns the first line that begins with prefix, or an empty string when none does.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return line;
    return "";
}

TEST(Readings, EachInstancesFigureInDbfsAgreesWithTheCsvAndHeadroomGivesItsLowest) {
    ScratchDirectory dir;
    // With "all", the JSON lists the four instances in item order, VU to Headroom, matching names
    // below.
    const Finished f = runHost({"run", "--ballistics", "all", "--csv", dir / "t.csv", "--json", dir / "t.json"});
    ASSERT_EQ(f.status, 0) << f.err;
    const json document = json::parse(readFile(dir / "t.json"));
    const auto columns = readCsvFloats(dir / "t.csv");
    const char* names[] = {"VU", "PPM", "Peak", "Headroom"};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(names[k]);
        const json& instance = document["instances"][k];
        // Instance k's readings are CSV column 2 + k.
        const std::vector<float>& trace = columns[2 + k];
        const bool headroom = k == 3;
        // Headroom reports its lowest reading; every other ballistics its highest.
        EXPECT_EQ(instance["figure"], headroom ? "lowest" : "highest");
        ASSERT_EQ(instance["readings"].size(), 1u) << "one form throughout";
        const json& span = instance["readings"][0];
        EXPECT_EQ(span["form"], "amplitude");
        EXPECT_EQ(span["db_unit"], "dBFS");
        const auto lowest = std::min_element(trace.begin(), trace.end());
        const auto highest = std::max_element(trace.begin(), trace.end());
        EXPECT_EQ(span["lowest"]["reading"].get<float>(), *lowest);
        // min_element returns the first of equal minima, so the expected sample is where the
        // lowest was first reached.
        EXPECT_EQ(span["lowest"]["sample"], lowest - trace.begin()) << "the first sample that reached it";
        EXPECT_EQ(span["highest"]["reading"].get<float>(), *highest);
        EXPECT_NEAR(span["highest"]["db"].get<double>(), dbfs(*highest), 1e-9);
        // The row shows the figure that matters, in dBFS to 0.01 dB.
        const auto& figure = headroom ? span["lowest"] : span["highest"];
        // The trailing space keeps the prefix to the instance's own row.
        const std::string row = lineStarting(f.out, std::string(names[k]) + " ");
        char expected[64];
        // A null db means a reading of 0, whose dBFS is minus infinity; the row then names that
        // case in words.
        if (figure["db"].is_null())  // a reading of 0: Headroom at full scale
            std::snprintf(expected, sizeof expected, "%s -inf dBFS (%s)", headroom ? "lowest" : "highest",
                          headroom ? "none left" : "silence");
        else
            std::snprintf(expected, sizeof expected, "%s %.2f dBFS", headroom ? "lowest" : "highest",
                          figure["db"].get<double>());
        EXPECT_NE(row.find(expected), std::string::npos) << row << "\nexpected " << expected;
        EXPECT_NE(row.find("amplitude"), std::string::npos) << row;
    }
    // Headroom's lowest is in the full-scale burst, nowhere near the silence
    // its highest would name.
    const double lowestAt = document["instances"][3]["readings"][0]["lowest"]["seconds"];
    // More than 0.1 s in, so the lowest does not come from the run's opening samples.
    EXPECT_GT(lowestAt, 0.1);
    EXPECT_NE(f.out.find("lowest:"), std::string::npos) << "the summary says why Headroom shows its lowest";
}

TEST(Readings, AChangeOfOutputTypeSplitsTheFiguresByFormAndNamesTheFinalOnesForm) {
    ScratchDirectory dir;
    // The change applies only to the VU instance; Peak keeps dB throughout.
    const Finished f = runHost({"run", "--ballistics", "VU,Peak", "--at", "2.0:output-type=linear@VU", "--csv",
                                dir / "t.csv", "--json", dir / "t.json"});
    ASSERT_EQ(f.status, 0) << f.err;
    const json document = json::parse(readFile(dir / "t.json"));
    const auto columns = readCsvFloats(dir / "t.csv");
    const json& vu = document["instances"][0];
    ASSERT_EQ(vu["readings"].size(), 2u) << vu.dump();
    EXPECT_EQ(vu["readings"][0]["form"], "amplitude");
    EXPECT_EQ(vu["readings"][1]["form"], "logarithmic");
    // 2.0 s lands on sample 96000, so the built-in signal runs at 48 kHz; the first stretch ends
    // where the second begins.
    EXPECT_EQ(vu["readings"][0]["to_sample"], 96000);
    EXPECT_EQ(vu["readings"][1]["from_sample"], 96000);
    // Each stretch's highest is that of its own samples in the CSV, never
    // one form's reading compared with the other's.
    const std::vector<float>& trace = columns[2];
    // Columns 2 and onward are the instances in order, so column 2 is VU.
    EXPECT_EQ(vu["readings"][0]["highest"]["reading"].get<float>(),
              *std::max_element(trace.begin(), trace.begin() + 96000));
    const float logHighest = *std::max_element(trace.begin() + 96000, trace.end());
    EXPECT_EQ(vu["readings"][1]["highest"]["reading"].get<float>(), logHighest);
    EXPECT_NEAR(vu["readings"][1]["highest"]["db"].get<double>(), 10.0 * (logHighest - 1.0), 1e-5)
        << "the logarithmic form stands for 10*(reading - 1) dB";
    EXPECT_EQ(vu["final_form"], "logarithmic");
    // The final reading is in the logarithmic form, so its dB uses the same 10 * (reading - 1).
    EXPECT_NEAR(vu["final_db"].get<double>(), 10.0 * (vu["final"].get<double>() - 1.0), 1e-4);
    EXPECT_EQ(document["instances"][1]["final_form"], "amplitude") << "Peak never changed";
    // The row of the second stretch says from when, and its final in log.
    EXPECT_TRUE(matches(f.out, "^VU +logarithmic from 2\\.0000 s +highest -?[0-9.]+ log = -?[0-9.]+ dB"))
        << f.out;
    EXPECT_TRUE(matches(f.out, "^logarithmic: ")) << f.out;
}

TEST(Readings, AReadingHeldAsleepAfterTheInputStopsIsSaidToBeHeld) {
    struct Case {
        const char* tail;
        bool held;
        const char* reason;
    } cases[] = {
        {"1", true, "a second of stopped input: every meter falls asleep and holds"},
        {"0", false, "no tail: the final reading is the last of the audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScratchDirectory dir;
        const Finished f = runHost({"run", "--ballistics", "all", "--tail", c.tail, "--json", dir / "t.json"});
        ASSERT_EQ(f.status, 0) << f.err;
        const json document = json::parse(readFile(dir / "t.json"));
        for (const json& instance : document["instances"]) {
            EXPECT_EQ(instance["final_held"], c.held) << instance["name"];
            // A final reading is held exactly when the instance spent samples asleep.
            EXPECT_EQ(instance["final_held"], instance["asleep_samples"].get<uint64_t>() > 0) << instance["name"];
        }
        EXPECT_EQ(matches(f.out, "^held: .*not the level of the audio"), c.held) << f.out;
        EXPECT_EQ(matches(f.out, "^VU .*, held "), c.held) << f.out;
    }
    const Finished help = runHost({"run", "--help"});
    // The help line for --tail or one of up to three lines after it must mention hold.
    EXPECT_TRUE(matches(help.out, "--tail[^\\n]*\\n([^\\n]*\\n){0,3}[^\\n]*hold")) << help.out;
}

TEST(Readings, BallisticsTakeAListInTheOrderTypedAndRefuseWhatIsNoList) {
    ScratchDirectory dir;
    const Finished f = runHost({"run", "--ballistics", "headroom,VU", "--tail", "0", "--json", dir / "t.json"});
    ASSERT_EQ(f.status, 0) << f.err;
    const json document = json::parse(readFile(dir / "t.json"));
    ASSERT_EQ(document["instances"].size(), 2u);
    // "headroom" matched "Headroom", so names are compared without regard to case, and the list
    // keeps the typed order.
    EXPECT_EQ(document["instances"][0]["name"], "Headroom") << "the order typed, names matched as items are";
    EXPECT_EQ(document["instances"][1]["name"], "VU");

    struct Bad {
        const char* list;
        const char* says;
        const char* reason;
    } bad[] = {
        {"VU,,PPM", "separated by commas", "an empty item"},
        {"VU,", "separated by commas", "a trailing comma"},
        {"VU,all", "all stands alone", "all inside a list"},
        {"VU,vu", "VU is named twice", "the same item twice, however spelt"},
        {"VU,PMM", "unknown ballistics 'PMM'; did you mean PPM?", "a misspelt item is named with its neighbour"},
    };
    for (const Bad& b : bad) {
        const Finished r = runHost({"run", "--ballistics", b.list});
        // Status 2 marks a refused command line.
        EXPECT_EQ(r.status, 2) << b.reason;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << b.reason << ": " << r.err;
    }
}

// A 1 kHz sine at amplitude, 48 kHz, half a second.
std::vector<float> sine(double amplitude) {
    // 24000 samples at 48 kHz is half a second, 48 samples per 1 kHz cycle.
    std::vector<float> s(24000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    return s;
}

TEST(Overs, InputAboveFullScaleIsCountedWithItsLargestAndFirstSampleInTheSummaryAndJson) {
    struct Case {
        double amplitude;
        const char* reason;
    } cases[] = {
        {2.0, "+6 dBFS: half the samples are over"},
        {1.0, "full scale exactly: a sample of 1.0 is no over"},
        {0.5, "-6 dBFS: none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScratchDirectory dir;
        const std::vector<float> samples = sine(c.amplitude);
        writeFile(dir / "in.wav", audioFileBytes(AudioLayout::WavFloat32, 1, 48000, samples));
        const Finished f = runHost({"run", dir / "in.wav", "--ballistics", "Peak", "--json", dir / "t.json"});
        ASSERT_EQ(f.status, 0) << f.err;
        uint64_t overs = 0, first = 0;
        float peak = 0.0f;
        for (size_t i = 0; i < samples.size(); ++i) {
            // Post-increment records first only for the first over; a sample of exactly 1.0 is not
            // over because the test is strict.
            if (std::fabs(samples[i]) > 1.0f && overs++ == 0) first = i;
            peak = std::max(peak, std::fabs(samples[i]));
        }
        const json document = json::parse(readFile(dir / "t.json"));
        const json& input = document["inputs"][0];
        EXPECT_EQ(input["samples_above_full_scale"], overs);
        EXPECT_EQ(input["peak"].get<float>(), peak);
        EXPECT_NEAR(input["peak_dbfs"].get<double>(), dbfs(peak), 1e-9);
        if (overs > 0) {
            EXPECT_EQ(input["first_above_full_scale"]["first_sample"], first);
            // to_string gives six decimals and substr(0, 6) keeps "0." and four of them, so the
            // summary is checked to 0.0001 s.
            EXPECT_TRUE(matches(f.out, "^input: +peak \\+6\\.02 dBFS at [0-9.]+ s, " + std::to_string(overs) +
                                           " samples above full scale, the first at " +
                                           std::to_string(first / 48000.0).substr(0, 6)))
                << f.out;
            EXPECT_TRUE(matches(f.out, "^overs: ")) << "the summary says the meter cannot show them";
            // The meter itself reads its ceiling, full scale.
            EXPECT_EQ(document["instances"][0]["highest"], 1.0);
        } else {
            EXPECT_EQ(input["first_above_full_scale"], nullptr);
            EXPECT_TRUE(matches(f.out, "^input: +peak [-+][0-9.]+ dBFS at [0-9.]+ s, nothing above full scale")) << f.out;
            EXPECT_FALSE(matches(f.out, "^overs: "));
        }
    }
}

TEST(Overs, ThePlotsInputAxisGrowsToShowThemWithFullScaleMarked) {
    using namespace levelscope::host;
    // The plan is filled in by hand: two channels of one instance each, the second on channel 1.
    RunPlan plan;
    plan.channels = 2;
    plan.audioFrames = 1000;
    plan.rate = 1000.0;
    plan.module.name = "m";
    plan.instances.resize(2);
    plan.instances[0].label = "ch1 m";
    plan.instances[1].label = "ch2 m";
    plan.instances[1].channel = 1;
    struct Case {
        float loudest;
        const char* yrange;
        bool marked;
        const char* reason;
    } cases[] = {
        {0.5f, "set yrange [-1.05:1.05]", false, "within full scale: the usual axis"},
        {2.0f, "set yrange [-2.1:2.1]", true, "+6 dBFS: room for it, on every channel's panel alike"},
    };
    for (const Case& c : cases) {
        // A sink of 100 for a 1000-sample run.
        PlotSink sink(plan, 100);
        std::vector<std::vector<float>> inputs{std::vector<float>(1000, 0.25f), std::vector<float>(1000, 0.1f)};
        // Only channel 0 carries the loud sample, yet both panels must grow.
        inputs[0][500] = c.loudest;
        inputs[1][10] = -INFINITY;  // no axis reaches infinity
        std::vector<std::vector<float>> outputs(2, std::vector<float>(1000, 0.5f));
        std::string error;
        ASSERT_TRUE(sink.block(0, 1000, inputs, outputs, error));
        std::vector<InstanceReport> reports(2);
        const MeterAxes axes = meterAxes(sink, plan, PlotScale::Decibels);
        const std::string script = plotScript(PlotScriptInput{sink, plan, reports, axes, "t", "d.dat", "o.png"});
        size_t ranges = 0;
        // Counts each occurrence of the expected range; 2 means both channels' input panels got
        // it.
        for (size_t at = script.find(c.yrange); at != std::string::npos; at = script.find(c.yrange, at + 1)) ++ranges;
        // With loudest 2.0 the range is ±2.1, 5% above the loudest; within full scale it stays
        // ±1.05.
        EXPECT_EQ(ranges, 2u) << c.reason << "\n" << script;
        EXPECT_EQ(script.find("'full scale'") != std::string::npos, c.marked) << c.reason;
    }
}

}  // namespace
}  // namespace levelscope::testing
