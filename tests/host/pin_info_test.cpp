// Names a module declares (module_host/pin_info): list items and matching
// them the way people type them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/module_host/pin_info.h"

namespace levelscope::host {
namespace {

// Only commas split. An empty string gives no items at all, but an empty piece between two commas
// is kept as an empty item, and a space stays inside its item.
TEST(Names, ListItemsSplitAtCommasOnly) {
    EXPECT_EQ(splitListItems("VU,PPM,Peak,Headroom"), (std::vector<std::string>{"VU", "PPM", "Peak", "Headroom"}));
    EXPECT_EQ(splitListItems("dB"), (std::vector<std::string>{"dB"}));
    EXPECT_EQ(splitListItems(""), (std::vector<std::string>{}));
    EXPECT_EQ(splitListItems("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(splitListItems("Two words,x"), (std::vector<std::string>{"Two words", "x"}));
}

// findItem answers the item's index, or -1. "Peaks" shows that a longer name is no match, and ""
// and "-" show that a name with nothing left once dashes are dropped matches no item.
TEST(Names, MatchIgnoringCaseSpacesAndDashes) {
    const std::vector<std::string> items = {"VU", "PPM", "Peak", "Headroom", "Output Type"};
    const struct {
        const char* name;
        int32_t found;
    } cases[] = {{"VU", 0}, {"vu", 0}, {"ppm", 1}, {"PEAK", 2}, {"head-room", 3}, {"output-type", 4},
                 {"output_type", 4}, {"OutputType", 4}, {"Peaks", -1}, {"", -1}, {"-", -1}};
    for (const auto& c : cases) EXPECT_EQ(findItem(items, c.name), c.found) << c.name;
}

}  // namespace
}  // namespace levelscope::host
