// The "did you mean" guesses: close slips get the name meant, anything else
// gets no guess at all, which is better than a wrong one.
#include <gtest/gtest.h>

#include "host/common/nearest_name.h"

namespace levelscope::host {
namespace {

// Each row pairs two strings with their expected distance. The swap row shows that two
// neighbouring letters exchanged cost one edit, where an insert plus a delete would cost two. The
// empty row shows that the distance from nothing is the other string's length, 3 for "csv".
TEST(EditDistance, CountsInsertsDeletesReplacementsAndSwaps) {
    const struct {
        const char* a;
        const char* b;
        size_t distance;
        const char* reason;
    } cases[] = {
        {"plot", "plot", 0, "the same"},
        {"ballistic", "ballistics", 1, "one letter missing"},
        {"blocks", "block", 1, "one letter too many"},
        {"rste", "rate", 1, "one letter replaced"},
        {"plto", "plot", 1, "two neighbours swapped count as one slip"},
        {"", "csv", 3, "from nothing"},
        {"loud", "block", 3, "unrelated"},
    };
    // The reason after each check names the failing row, since every row fails at this one line.
    for (const auto& c : cases) EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.reason;
}

// Rows that expect "" are the cases where no guess is returned at all.
TEST(NearestName, GuessesOnlyFromCloseSlips) {
    const std::vector<std::string> options = {"--module", "--ballistics", "--output-type", "--block", "--rate",
                                              "--tail", "--csv", "--wav", "--plot", "--plot-scale"};
    // List items as a module gives them: mixed case and no leading dashes, unlike the options
    // above.
    const std::vector<std::string> ballistics = {"VU", "PPM", "Peak", "Headroom"};
    const struct {
        const char* given;
        const std::vector<std::string>& names;
        const char* nearest;
        const char* reason;
    } cases[] = {
        {"--ballistic", options, "--ballistics", "a letter short"},
        {"--outputtype", options, "--output-type", "hyphens do not count"},
        {"--PLOT", options, "--plot", "case does not count"},
        {"--plto", options, "--plot", "swapped letters"},
        {"--ball", options, "--ballistics", "cut short"},
        {"--plot-scal", options, "--plot-scale", "the closer of two that begin alike"},
        {"--loud", options, "", "nothing close"},
        {"--tailx", options, "--tail", "a letter too many"},
        {"ppn", ballistics, "PPM", "an item with a slip"},
        {"headrom", ballistics, "Headroom", "a letter short, matched as items are"},
        {"vv", ballistics, "", "two letters are too few to guess from"},
        {"-x", options, "", "a one-letter option gets no guess"},
        {"", ballistics, "", "nothing typed"},
        {"peak", {}, "", "no names to offer"},
    };
    // nearestName gives back the name as it is listed, with its own case and dashes, not the text
    // the user typed.
    for (const auto& c : cases) EXPECT_EQ(nearestName(c.given, c.names), c.nearest) << c.reason;
}

TEST(NearestName, DidYouMeanOnlyWhenThereIsAGuess) {
    // The guess comes back as a suffix, "; " included, ready to append to an error message.
    EXPECT_EQ(didYouMean("--blok", {"--block", "--csv"}), "; did you mean --block?");
    // With no guess the suffix is empty, so a caller can append it in every case.
    EXPECT_EQ(didYouMean("--loud", {"--block", "--csv"}), "");
}

}  // namespace
}  // namespace levelscope::host
