/*
 * Splits a module's comma-separated list text into item names and matches typed names against
 * them, ignoring case, spaces, tabs, hyphens and underscores; defaultItem combines both to choose
 * a list pin's starting item.
 */
#include "host/module_host/pin_info.h"

#include <cctype>

namespace levelscope::host {

std::vector<std::string> splitListItems(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Items are not trimmed and empty ones are kept: "VU,,Peak" gives three items with an
        // empty middle one, and a trailing comma adds an empty last item.
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

std::string normalizedName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_' || c == '\t') continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

int32_t findItem(const std::vector<std::string>& items, const std::string& name) {
    const std::string wanted = normalizedName(name);
    // A name that normalizes to nothing, such as "-", matches no item, not even an empty one.
    if (wanted.empty()) return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (normalizedName(items[i]) == wanted) return static_cast<int32_t>(i);
    return -1;
}

int32_t defaultItem(const PinInfo& pin) {
    const int32_t found = findItem(pin.items, pin.defaultValue);
    // Falls back to 0 even when the pin has no items at all.
    return found >= 0 ? found : 0;
}

}  // namespace levelscope::host
