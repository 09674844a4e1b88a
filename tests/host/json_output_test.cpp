// `--json`: the run's summary and the validator's outcomes for programs,
// under the field names the README documents, agreeing with the text
// output and the CSV of the same run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_test_support.h"
#include "host_test_support.h"
#include "test_audio.h"

namespace levelscope::testing {
namespace {

// Ordered, so that the order of the fields is checked too.
using json = nlohmann::ordered_json;

std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(RunJson, TheSummaryWithTheDocumentedFieldsAgreeingWithTheCsv) {
    ScratchDirectory dir;
    const Finished f = runHost({"run", "--ballistics", "all", "--at", "3.0:ballistics=PPM@VU", "--csv", dir / "t.csv",
                                "--json", dir / "t.json"});
    ASSERT_EQ(f.status, 0) << f.err;
    const json document = json::parse(readFile(dir / "t.json"));

    EXPECT_EQ(keysOf(document), (std::vector<std::string>{"levelscope_host", "layout", "host_version", "module", "audio",
                                                          "inputs", "block", "changes", "instances", "outputs"}));
    EXPECT_EQ(document["levelscope_host"], "run");
    EXPECT_EQ(document["layout"], 1);
    EXPECT_EQ(document["module"]["name"], "Levelscope");
    EXPECT_EQ(document["audio"]["file"], nullptr) << "the built-in signal";
    EXPECT_EQ(document["audio"]["rate"], 48000.0);
    EXPECT_EQ(document["audio"]["frames"], 456000);
    EXPECT_EQ(document["audio"]["tail_frames"], 48000);
    EXPECT_EQ(document["block"], 1024);
    EXPECT_EQ(document["changes"],
              json::parse(R"([{"sample": 144000, "seconds": 3.0, "pin": "Ballistics", "item": "PPM",
                              "label": "VU: Ballistics=PPM", "instances": [1]}])"));
    EXPECT_EQ(document["outputs"], json({{"csv", dir / "t.csv"}, {"wav", nullptr}, {"plot", nullptr},
                                         {"json", dir / "t.json"}}));

    const char* names[] = {"VU", "PPM", "Peak", "Headroom"};
    ASSERT_EQ(document["instances"].size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const json& instance = document["instances"][k];
        EXPECT_EQ(keysOf(instance),
                  (std::vector<std::string>{"column", "name", "channel", "highest", "highest_sample", "highest_seconds",
                                            "final", "asleep_samples", "asleep_seconds", "sleep_requests",
                                            "process_seconds", "process_seconds_per_audio_second", "final_form",
                                            "final_db", "final_held", "figure", "readings"}))
            << "finite readings need no non_finite";
        EXPECT_EQ(instance["column"], k + 1);
        EXPECT_EQ(instance["name"], names[k]);
        EXPECT_EQ(instance["channel"], 1);
        // The CSV's columns: time, input, then the instances.
        const std::vector<float> trace = readCsvFloats(dir / "t.csv")[2 + k];
        const auto highest = std::max_element(trace.begin(), trace.end());
        EXPECT_EQ(static_cast<float>(instance["highest"].get<double>()), *highest) << names[k];
        EXPECT_EQ(instance["highest_sample"], highest - trace.begin()) << names[k] << ": the first sample at the highest";
        EXPECT_EQ(static_cast<float>(instance["final"].get<double>()), trace.back()) << names[k];
        EXPECT_EQ(instance["asleep_samples"], 46272) << names[k] << ": 0.964 s, as the text summary says";
        EXPECT_DOUBLE_EQ(instance["asleep_seconds"].get<double>(), 46272 / 48000.0);
        EXPECT_EQ(instance["sleep_requests"], 1);
        EXPECT_GT(instance["process_seconds"].get<double>(), 0.0);
    }
}

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
struct NonFiniteCase {
    const char* reason;
    float first;  // the first sample; the rest are 0.1
    const char* name;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.reason; }

class NonFiniteJson : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteJson, HighestAndFinalAreNullWithTheValueNamed) {
    // The toy module with the fault that lets one bad sample stick: every
    // output from the first sample on is that value.
    const NonFiniteCase& c = GetParam();
    ScratchDirectory dir;
    std::vector<float> samples(800, 0.1f);
    samples[0] = c.first;
    ASSERT_TRUE(writeTestAudio(dir / "in.wav", samples, 8000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    const Finished f = runHost({"run", dir / "in.wav", "--module", toyLibrary("toy_nan_blinds"), "--tail", "0",
                                "--json", dir / "t.json"});
    ASSERT_EQ(f.status, 0) << f.err;
    const json instance = json::parse(readFile(dir / "t.json"))["instances"][0];
    EXPECT_EQ(instance["highest"], nullptr) << c.reason;
    EXPECT_EQ(instance["final"], nullptr) << c.reason;
    EXPECT_EQ(instance["non_finite"], json({{"highest", c.name}, {"final", c.name}})) << c.reason;
}

const NonFiniteCase kNonFinite[] = {
    {"NaN", NAN, "NaN"},
    {"infinity", INFINITY, "Infinity"},
};

INSTANTIATE_TEST_SUITE_P(Host, NonFiniteJson, ::testing::ValuesIn(kNonFinite));
#endif

// The lines of the text report that give a check's outcome.
std::vector<std::string> outcomeLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("pass  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0) lines.push_back(line);
    return lines;
}

// The same lines as the text report would give them for the document's checks.
std::vector<std::string> outcomeLines(const json& checks) {
    std::vector<std::string> lines;
    for (const json& check : checks) {
        const std::string reason = check["reason"];
        lines.push_back((check["outcome"] == "pass" ? "pass  " : "FAIL  ") + check["name"].get<std::string>() +
                        (reason.empty() ? "" : ": " + reason));
    }
    return lines;
}

// The input's status as --at sets it (what live logs of its ports): the
// instance it goes to stops, sleeps a block later and wakes at the block
// that holds the restart; the others, streaming throughout, never sleep.
TEST(RunJson, InputStatusChangesReachOnlyTheInstancesNamed) {
    ScratchDirectory dir;
    const Finished f = runHost({"run", "--ballistics", "all", "--tail", "0", "--at", "48000smp:Input=static@1", "--at",
                                "96000smp:input=STREAMING@1", "--json", dir / "t.json"});
    ASSERT_EQ(f.status, 0) << f.err;
    const json document = json::parse(readFile(dir / "t.json"));
    const json& instances = document["instances"];
    // Static at 48000, in the block [47104, 48128): the countdown of a
    // block ends in the next, so no call from 49152; the restart at 96000
    // wakes it for the block from 95232.
    EXPECT_EQ(instances[0]["asleep_samples"], 95232 - 49152);
    for (size_t k = 1; k < instances.size(); ++k) EXPECT_EQ(instances[k]["asleep_samples"], 0) << k;
    const Finished bad = runHost({"run", "--at", "1:input=loud"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad status 'loud' in --at 1:input=loud"), std::string::npos) << bad.err;
}

TEST(ValidateJson, OnStandardOutputTheTextGoesToStderrAndBothAgree) {
    // A module with a fault, so that the document has failures with reasons.
    const Finished f =
        runHost({"validate", "--module", toyLibrary("toy_nan_blinds"), "--only", "NaN", "--json", "-"});
    EXPECT_EQ(f.status, 1) << f.err;
    const json document = json::parse(f.out);
    EXPECT_EQ(keysOf(document), (std::vector<std::string>{"levelscope_host", "layout", "host_version", "module",
                                                          "host_bits", "seed", "only", "checks", "passed", "failed",
                                                          "not_run"}));
    EXPECT_EQ(document["levelscope_host"], "validate");
    EXPECT_EQ(document["only"], "NaN");
    EXPECT_EQ(document["host_bits"], sizeof(void*) * 8);
    const std::vector<std::string> text = outcomeLines(f.err);
    ASSERT_FALSE(text.empty()) << f.err;
    EXPECT_EQ(outcomeLines(document["checks"]), text);
    EXPECT_GT(document["failed"], 0);
    EXPECT_EQ(document["passed"].get<size_t>() + document["failed"].get<size_t>(), text.size());
    EXPECT_EQ(document["not_run"], 0);
}

TEST(ValidateJson, ChecksAfterAFailedGateAreListedAsNotRun) {
    ScratchDirectory dir;
    const Finished f = runHost({"validate", "--module", FAKE_NO_MAIN, "--json", dir / "v.json"});
    EXPECT_EQ(f.status, 1);
    const json document = json::parse(readFile(dir / "v.json"));
    EXPECT_EQ(document["checks"][0]["outcome"], "fail");
    EXPECT_EQ(document["passed"], 0);
    EXPECT_EQ(document["failed"], 1);
    const size_t notRun = document["not_run"];
    EXPECT_TRUE(matches(f.out, "; " + std::to_string(notRun) + " checks not run$")) << f.out;
    ASSERT_EQ(document["checks"].size(), notRun + 1);
    for (size_t i = 1; i <= notRun; ++i) {
        EXPECT_EQ(document["checks"][i]["outcome"], "not_run");
        EXPECT_EQ(document["checks"][i]["reason"], "the module cannot be driven any further");
    }
}

}  // namespace
}  // namespace levelscope::testing
