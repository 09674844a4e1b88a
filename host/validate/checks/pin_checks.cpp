// The pin declarations: readable, complete, and the same every time a host
// asks, which hosts do whenever they like.
#include <climits>
#include <cstring>

#include "host/module_host/instance.h"
#include "host/validate/checks/check_helpers.h"
#include "host/validate/checks/themes.h"
#include "support/format.h"

namespace levelscope::host::validate {

namespace {

// Returns null for any type outside the five known ones; declarationProblem uses that null as its
// test for an unknown type, so summaryOf, reached only after that test passed, always gets a name.
const char* typeName(int32_t type) {
    switch (type) {
        case PinDataType_List: return "list";
        case PinDataType_Text: return "text";
        case PinDataType_Boolean: return "boolean";
        case PinDataType_Audio: return "audio";
        case PinDataType_Word32: return "word";
        default: return nullptr;
    }
}

// What is wrong with one declaration, or empty.
std::string declarationProblem(const PinInfo& p) {
    // Only the first problem found is reported, prefixed with index and name; with an empty name
    // the prefix reads like "pin 3 ()".
    const std::string where = format("pin %d (%s)", p.index, p.name.c_str());
    if (p.name.empty()) return where + ": empty name";
    if (p.direction != PinDirection_In && p.direction != PinDirection_Out)
        return where + format(": direction %d", p.direction);
    if (typeName(p.dataType) == nullptr) return where + format(": unknown data type %d", p.dataType);
    if (p.variable == nullptr) return where + ": no variable";
    // A list needs at least one item, no empty item names, and a default that is either empty or
    // found among its items (findItem gives a negative index when not found).
    if (p.isList()) {
        if (p.items.empty()) return where + ": a list without items";
        for (const std::string& item : p.items)
            if (item.empty()) return where + ": an empty item name";
        if (!p.defaultValue.empty() && findItem(p.items, p.defaultValue) < 0)
            return where + ": the default '" + p.defaultValue + "' is none of its items";
    }
    return "";
}

// "Ballistics (list in: VU|PPM)", for the summary of a passing check.
std::string summaryOf(const PinInfo& p) {
    // An audio output pin named Level gives "Level (audio out)"; only lists get the item part.
    std::string text = p.name + " (" + typeName(p.dataType) + (p.isInput() ? " in" : " out");
    if (p.isList()) {
        std::string items;
        // Items are joined with a bar: {VU, PPM} becomes "VU|PPM".
        for (const std::string& i : p.items) items += (items.empty() ? "" : "|") + i;
        text += ": " + items;
    }
    return text + ")";
}

// Every host reads the declarations first; with no readable pins there
// is nothing else to check.
void declarations(CheckList& checks) {
    checks.addGate("pins: declarations readable, texts terminated, audio in and out", [](const Settings& s) {
        LIBRARY_OR_FAIL(library, s);
        INSTANCE_OR_FAIL(instance, *library);
        std::string error;
        std::vector<PinInfo> pins;
        if (!instance->readPins(pins, error)) return Outcome::fail(error);
        std::string summary;
        bool audioIn = false, audioOut = false;
        for (const PinInfo& p : pins) {
            // readPins already read the declarations; this second query into a padded record only
            // detects a module writing beyond the end of PinProperties.
            PaddedRecord<PinProperties> box;
            instance->dispatch(DispatchOp_GetPinProperties, p.index, 0, &box.record);
            if (box.writtenPast()) return Outcome::fail(format("pin %d: wrote past the pin record", p.index));
            const std::string problem = declarationProblem(p);
            if (!problem.empty()) return Outcome::fail(problem);
            // The conditional picks which flag to set by reference, so one line records audio
            // inputs and outputs alike.
            if (p.isAudio()) (p.isInput() ? audioIn : audioOut) = true;
            summary += (summary.empty() ? "" : ", ") + summaryOf(p);
        }
        // If neither flag is set, the message names the input, since audioIn is checked first.
        if (!audioIn || !audioOut)
            return Outcome::fail(std::string("no audio ") + (audioIn ? "output" : "input") + " pin declared");
        return Outcome::pass(std::to_string(pins.size()) + " pins: " + summary);
    });
}

// Hosts ask for pins by index as they please, past the end too, and again
// whenever they redraw.
void queries(CheckList& checks) {
    checks.add("pins: indices outside the declarations, and asking again", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        INSTANCE_OR_FAIL(instance, *l.library);
        std::string error;
        const int32_t n = static_cast<int32_t>(l.d.pins.size());
        // Covers one before the first index, the end and one past it, a large index, and both
        // integer extremes; each must answer 0.
        for (int32_t index : {-1, n, n + 1, 65536, INT_MAX, INT_MIN}) {
            PinProperties p;
            // Filling the record with the padding byte beforehand lets allBytes catch a write of
            // any field, even one that stores the same value.
            std::memset(&p, PaddedRecord<PinProperties>::kPadding, sizeof p);
            const int32_t answer = instance->dispatch(DispatchOp_GetPinProperties, index, 0, &p);
            if (answer != 0) return Outcome::fail(format("index %d answers %d", index, answer));
            if (!allBytes(&p, sizeof p, PaddedRecord<PinProperties>::kPadding))
                return Outcome::fail(format("index %d wrote into the record", index));
        }
        // Hosts ask again at any time; the answers must not drift.
        std::vector<PinInfo> again;
        if (!instance->readPins(again, error)) return Outcome::fail("asked again: " + error);
        std::vector<PinInfo> first;
        if (!instance->readPins(first, error)) return Outcome::fail(error);
        if (again.size() != first.size()) return Outcome::fail("a different number of pins when asked again");
        for (size_t i = 0; i < first.size(); ++i) {
            const PinInfo& a = first[i];
            const PinInfo& b = again[i];
            if (a.name != b.name || a.direction != b.direction || a.dataType != b.dataType ||
                a.variable != b.variable || a.defaultValue != b.defaultValue || a.items != b.items)
                return Outcome::fail(format("pin %zu reads differently when asked again", i));
        }
        return Outcome::pass("indices -1, N, N+1, 65536 and the extremes answer 0; the same declarations every time");
    });
}

}  // namespace

// The declarations gate is added before the query check, which assumes readable pins.
void addPinChecks(CheckList& checks) {
    declarations(checks);
    queries(checks);
}

}  // namespace levelscope::host::validate
