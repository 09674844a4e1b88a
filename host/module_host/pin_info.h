// A pin as a module declares it, and how hosts match the names people type
// against the names a module declares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "levelscope/module_abi.h"

namespace levelscope::host {

struct PinInfo {
    int32_t index = 0;
    std::string name;
    int32_t direction = 0;
    int32_t dataType = 0;
    void* variable = nullptr;
    std::string defaultValue;
    std::vector<std::string> items;  // a list pin's item names, in order

    bool isAudio() const { return dataType == PinDataType_Audio; }
    bool isList() const { return dataType == PinDataType_List; }
    bool isInput() const { return direction == PinDirection_In; }
};

// "VU,PPM,Peak" -> {"VU", "PPM", "Peak"}; an empty text gives no items.
std::vector<std::string> splitListItems(const std::string& text);

// Case, spaces, hyphens and underscores do not count: "output-type"
// names the pin "Output Type".
std::string normalizedName(const std::string& name);

// Position of name among items compared as normalizedName does, or -1.
int32_t findItem(const std::vector<std::string>& items, const std::string& name);

// The item a list pin starts at: its declared default when that names one
// of its items, else the first.
int32_t defaultItem(const PinInfo& pin);

}  // namespace levelscope::host
