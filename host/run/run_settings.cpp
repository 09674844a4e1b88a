/*
 * Resolves the names on `run`'s command line against the module's declared pins. resolveSettings
 * starts from the module's default setting and looks up the Ballistics and Output Type lists by
 * name. It then resolves --ballistics into the items that each get an instance, --output-type into
 * its pin's start item, and each --at into a list change or an input status change. The steps run
 * in that order and stop at the first error, whose one-line message names the bad text and what
 * the module offers instead.
 */
#include "host/run/run_settings.h"

#include <algorithm>

#include "host/common/nearest_name.h"
#include "levelscope/module_abi.h"

namespace levelscope::host {

namespace {

// Names of the list pins only, in the module's pin order.
std::vector<std::string> listPins(const ModuleDescription& module) {
    std::vector<std::string> names;
    for (const PinInfo& p : module.pins)
        if (p.isList()) names.push_back(p.name);
    return names;
}

std::string listPinNames(const ModuleDescription& module) {
    const std::vector<std::string> names = listPins(module);
    // "none" keeps messages readable for a module with no list pins.
    return names.empty() ? "none" : joined(names);
}

// The pin an option is about, which a module need not have.
bool requireListPin(const ModuleDescription& module, const std::string& name, const std::string& option,
                    int32_t pin, std::string& error) {
    // The pin index is looked up before this call; a negative one means the module has no such
    // list.
    if (pin >= 0) return true;
    error = option + ": the module has no list pin named " + name + " (its list pins: " + listPinNames(module) + ")";
    return false;
}

bool resolveItem(const PinInfo& pin, const std::string& name, const std::string& what, int32_t& item,
                 std::string& error) {
    // For an unknown name, the message adds a nearest-name hint and every item the pin offers.
    item = findItem(pin.items, name);
    if (item >= 0) return true;
    error = "unknown " + what + " '" + name + "'" + didYouMean(name, pin.items) + " (the module offers " +
            joined(pin.items) + ")";
    return false;
}

bool resolveBallistics(const RunOptions& options, const ModuleDescription& module, StartSettings& out,
                       std::string& error) {
    // An empty option leaves ballistics empty, so only the list's default gets an instance.
    if (options.ballistics.empty()) return true;
    if (!requireListPin(module, "Ballistics", "--ballistics", out.ballisticsPin, error)) return false;
    const PinInfo& pin = module.pin(out.ballisticsPin);
    if (normalizedName(options.ballistics) == "all") {
        // "all" pushes every index in declaration order: three items give 0, 1, 2.
        for (size_t i = 0; i < pin.items.size(); ++i) out.ballistics.push_back(static_cast<int32_t>(i));
        return true;
    }
    // A list pin's items come from a comma-separated declaration, so no
    // item holds a comma: "VU,PPM" is always two items, in the order typed.
    size_t start = 0;
    for (;;) {
        const size_t comma = options.ballistics.find(',', start);
        // When no comma remains, npos as the length takes the rest of the string.
        const std::string name = options.ballistics.substr(start, comma == std::string::npos ? comma : comma - start);
        // An empty name comes from a leading, trailing or doubled comma, as in "VU,,PPM".
        if (name.empty()) {
            error = "bad --ballistics '" + options.ballistics + "': name items separated by commas (VU,PPM), or all";
            return false;
        }
        if (normalizedName(name) == "all") {
            error = "bad --ballistics '" + options.ballistics + "': all stands alone, it already names every item";
            return false;
        }
        int32_t item = 0;
        if (!resolveItem(pin, name, "ballistics", item, error)) return false;
        // Naming an item twice, as in "VU,VU", is refused.
        if (std::find(out.ballistics.begin(), out.ballistics.end(), item) != out.ballistics.end()) {
            error = "bad --ballistics '" + options.ballistics + "': " + pin.items[static_cast<size_t>(item)] +
                    " is named twice";
            return false;
        }
        out.ballistics.push_back(item);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool resolveOutputType(const RunOptions& options, const ModuleDescription& module, StartSettings& out,
                       std::string& error) {
    if (options.outputType.empty()) return true;
    if (!requireListPin(module, "Output Type", "--output-type", out.outputTypePin, error)) return false;
    int32_t item = 0;
    if (!resolveItem(module.pin(out.outputTypePin), options.outputType, "output type", item, error)) return false;
    // Only the Output Type pin's start item changes; every other pin keeps its default.
    for (auto& [pin, start] : out.setting)
        if (pin == out.outputTypePin) start = item;
    return true;
}

// The audio input's status, named after the pin: "static" or "streaming".
bool resolveInputStatus(const TimedSetting& at, const ModuleDescription& module, StartSettings& out,
                        std::string& error) {
    const std::string item = normalizedName(at.item);
    // Only these two names, after normalising, are accepted; anything else maps to -1 and an
    // error.
    const int32_t status = item == "static" ? PinStatus_Static : item == "streaming" ? PinStatus_Streaming : -1;
    if (status < 0) {
        error = "bad status '" + at.item + "' in --at " + at.text + didYouMean(at.item, {"static", "streaming"}) +
                " (the input is static or streaming)";
        return false;
    }
    out.inputChanges.push_back(NamedChange{at, module.input, status});
    return true;
}

bool resolveChanges(const RunOptions& options, const ModuleDescription& module, StartSettings& out,
                    std::string& error) {
    for (const TimedSetting& at : options.at) {
        // The input pin is matched first, so an --at naming it is always a status change and never
        // a list change. A module without an input (-1) skips this test.
        if (module.input >= 0 && normalizedName(module.pin(module.input).name) == normalizedName(at.pin)) {
            if (!resolveInputStatus(at, module, out, error)) return false;
            continue;
        }
        const int32_t pin = findListPin(module, at.pin);
        if (pin < 0) {
            error = "unknown pin '" + at.pin + "' in --at " + at.text + didYouMean(at.pin, listPins(module)) +
                    " (the module's list pins: " + listPinNames(module) + ")";
            return false;
        }
        const PinInfo& info = module.pin(pin);
        int32_t item = 0;
        // Messages call the item "ballistics" for that list and "<pin name> item" for any other.
        if (!resolveItem(info, at.item, normalizedName(info.name) == "ballistics" ? "ballistics" : info.name + " item",
                         item, error))
            return false;
        out.changes.push_back(NamedChange{at, pin, item});
    }
    return true;
}

}  // namespace

int32_t StartSettings::startItem(int32_t pin) const {
    // Returns -1 when the setting has no entry for pin.
    for (const auto& [p, item] : setting)
        if (p == pin) return item;
    return -1;
}

int32_t findListPin(const ModuleDescription& module, const std::string& name) {
    const std::string wanted = normalizedName(name);
    for (const PinInfo& p : module.pins)
        if (p.isList() && normalizedName(p.name) == wanted) return p.index;
    return -1;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // Separators go only between items: {"VU","PPM"} gives "VU, PPM", and no items give "".
    for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

bool resolveSettings(const RunOptions& options, const ModuleDescription& module, StartSettings& out,
                     std::string& error) {
    out.setting = defaultSetting(module);
    // These lookups must come before the resolve steps, which read ballisticsPin and
    // outputTypePin.
    out.ballisticsPin = findListPin(module, "Ballistics");
    out.outputTypePin = findListPin(module, "Output Type");
    // && short-circuits, so the first failing step's error is the one left in error.
    return resolveBallistics(options, module, out, error) && resolveOutputType(options, module, out, error) &&
           resolveChanges(options, module, out, error);
}

}  // namespace levelscope::host
