// A change for some instances only (--at ...@WHICH), checked against runs
// of each instance alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "test_audio.h"

namespace levelscope::testing {
namespace {

// A change with @WHICH reaches the instances it names and no other: every
// column of a run with one instance per ballistics must equal a run of that
// ballistics alone, given exactly the changes that named its column.
struct Selected {
    const char* at;                    // as given to --at
    std::vector<std::string> columns;  // the instances it must reach
    const char* label;                 // on its change line
};

struct SelectorCase {
    const char* reason;
    const char* source;  // "builtin", or "stereo" for a two-channel file
    std::vector<Selected> changes;
};

void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.reason; }

class SelectedChange : public ::testing::TestWithParam<SelectorCase> {
protected:
    // Creates the scratch directory and the run cache once per suite. The stereo file exists only
    // when audio-file support is built in.
    static void SetUpTestSuite() {
        dir = new ScratchDirectory;
        runs = new std::map<std::string, Csv>;
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
        // Half a second of a tone, louder on the second channel.
        writeTones(*dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 22050, 0.3);
#endif
    }
    static void TearDownTestSuite() {
        delete runs;
        delete dir;
    }

    // Returns three arguments for the stereo file and four for the built-in signal.
    // ReachesTheNamedInstancesAndNoOther relies on that count to find where its "--ballistics X"
    // pair ends.
    static std::vector<std::string> sourceArgs(const std::string& source) {
        if (source == "stereo") return {*dir / "stereo.wav", "--tail", "0.2"};
        return {"--rate", "8000", "--tail", "0"};
    }

    // The CSV of a run, each distinct run once per suite.
    static const Csv& run(const std::vector<std::string>& extra, Finished* result = nullptr) {
        // The cache key is the argument list joined by newlines, so identical lists share one CSV.
        std::string key;
        for (const std::string& a : extra) key += a + "\n";
        auto found = runs->find(key);
        // A cached CSV is reused only when the caller does not ask for the Finished result.
        // Otherwise the host runs again so its stdout can be returned.
        if (found != runs->end() && result == nullptr) return found->second;
        // Names the file after the cache size, so a new run never reuses an earlier run's file
        // name.
        const std::string csv = *dir / ("run" + std::to_string(runs->size()) + ".csv");
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--csv", csv});
        const Finished f = runHost(args);
        EXPECT_EQ(f.status, 0) << key << f.err;
        if (result != nullptr) *result = f;
        // Returns a reference into the std::map. Later inserts do not invalidate it, so reference
        // and unchanged can both be held at once.
        return (*runs)[key] = readCsv(csv);
    }

    static ScratchDirectory* dir;
    static std::map<std::string, Csv>* runs;
};
ScratchDirectory* SelectedChange::dir = nullptr;
std::map<std::string, Csv>* SelectedChange::runs = nullptr;

TEST_P(SelectedChange, ReachesTheNamedInstancesAndNoOther) {
    const SelectorCase& c = GetParam();
    std::vector<std::string> args = sourceArgs(c.source);
    args.insert(args.end(), {"--ballistics", "all"});
    for (const Selected& s : c.changes) args.insert(args.end(), {"--at", s.at});
    Finished f;
    // Runs with every instance and every change at once, keeping stdout to check each change line.
    const Csv together = run(args, &f);
    for (const Selected& s : c.changes)
        EXPECT_TRUE(matches(f.out, std::string("^change:  ") + s.label + " at ")) << s.at << "\n" << f.out;

    for (size_t k = 0; k < together.header.size(); ++k) {
        const std::string& column = together.header[k];
        // rfind at position 0 is a prefix test, so "input" and "input ch2" are both skipped.
        if (column == "time" || column.rfind("input", 0) == 0) continue;
        // "VU", or "ch2 VU" with a file of several channels.
        const std::string ballistics = column.substr(column.find_last_of(' ') + 1);
        std::vector<std::string> alone = sourceArgs(c.source);
        alone.insert(alone.end(), {"--ballistics", ballistics});
        for (const Selected& s : c.changes) {
            // Replays only the changes whose column list names this column, with the selector cut
            // off. For example, "2.7:ballistics=Peak@VU" becomes "2.7:ballistics=Peak".
            if (std::find(s.columns.begin(), s.columns.end(), column) == s.columns.end()) continue;
            const std::string at = s.at;
            alone.insert(alone.end(), {"--at", at.substr(0, at.find('@'))});
        }
        const Csv& reference = run(alone);
        // Applies only when some --at was added. The prefix is the source arguments plus
        // "--ballistics X".
        if (alone.size() > sourceArgs(c.source).size() + 2) {
            const Csv& unchanged = run({alone.begin(), alone.begin() + static_cast<ptrdiff_t>(sourceArgs(c.source).size() + 2)});
            // If the change made no difference, the equality below would pass without showing that
            // the selector worked.
            EXPECT_TRUE(reference[column] != unchanged[column])
                << column << ": the change never shows (lost, or undone by the start setting), so this row proves nothing";
        }
        ASSERT_EQ(together[column].size(), reference[column].size()) << column;
        // Exact equality at every sample. The instance run together must behave exactly like its
        // run alone.
        for (size_t i = 0; i < together[column].size(); ++i)
            ASSERT_EQ(together[column][i], reference[column][i]) << c.reason << ": " << column << " at sample " << i;
    }
}

// Columns are numbered from 1 in the order VU, PPM, Peak, Headroom. With the stereo file,
// numbering continues across channels: ch1 takes 1–4, so 6 is ch2 PPM. "6smp" gives the time as
// six samples.
const SelectorCase kSelectors[] = {
    {"by the ballistics the instance started with", "builtin", {{"2.7:ballistics=Peak@VU", {"VU"}, "VU: Ballistics=Peak"}}},
    {"by column", "builtin", {{"2.7:ballistics=Peak@1", {"VU"}, "VU: Ballistics=Peak"}}},
    {"by the last column", "builtin", {{"2.7:ballistics=VU@4", {"Headroom"}, "Headroom: Ballistics=VU"}}},
    {"a name matched like list items", "builtin", {{"2.7:ballistics=VU@head-room", {"Headroom"}, "Headroom: Ballistics=VU"}}},
    {"a pin other than the ballistics", "builtin",
     {{"0.5:output-type=linear@ppm", {"PPM"}, "PPM: Output Type=linear"}}},
    {"no selector: every instance", "builtin",
     {{"2.7:output-type=linear", {"VU", "PPM", "Peak", "Headroom"}, "Output Type=linear"}}},
    {"at the first sample, after the instance's own setting", "builtin",
     {{"0:ballistics=PPM@Peak", {"Peak"}, "Peak: Ballistics=PPM"}}},
    {"two instances trading ballistics at one sample", "builtin",
     {{"2.7:ballistics=PPM@VU", {"VU"}, "VU: Ballistics=PPM"}, {"2.7:ballistics=VU@PPM", {"PPM"}, "PPM: Ballistics=VU"}}},
    {"one change for one instance, another for all", "builtin",
     {{"1.2:ballistics=Peak@2", {"PPM"}, "PPM: Ballistics=Peak"},
      {"6smp:output-type=linear", {"VU", "PPM", "Peak", "Headroom"}, "Output Type=linear"}}},
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    {"a ballistics on every channel of a file", "stereo",
     {{"0.2:ballistics=Peak@VU", {"ch1 VU", "ch2 VU"}, "VU: Ballistics=Peak"}}},
    {"a column of a file counts across channels", "stereo",
     {{"0.2:ballistics=Peak@6", {"ch2 PPM"}, "ch2 PPM: Ballistics=Peak"}}},
    {"one instance of a file by its label", "stereo",
     {{"0.2:ballistics=VU@ch1-headroom", {"ch1 Headroom"}, "ch1 Headroom: Ballistics=VU"}}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Host, SelectedChange, ::testing::ValuesIn(kSelectors));

}  // namespace
}  // namespace levelscope::testing
