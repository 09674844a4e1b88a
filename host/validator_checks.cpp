// The checks of `levelscope-host validate`. Each one loads the library afresh
// in its own child process and knows nothing of Levelscope beyond what the
// module declares: its audio pins and its list pins with their items.
#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/platform.h"
#include "host/validator.h"
#include "host/validator_driver.h"

namespace levelscope::host::validate {

namespace {

// Couples the loaded library with its description. It converts to true only when error is empty: a
// failed load leaves library null, while a failed describe keeps the library but sets error.
struct Loaded {
    std::unique_ptr<ModuleLibrary> library;
    Description d;
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// The declarations are read only when the library loaded. describe's message gets a prefix, so the
// report tells a failed load apart from a failed declaration read.
Loaded load(const Settings& s) {
    Loaded l;
    l.library = ModuleLibrary::load(s.module, l.error);
    if (l.library && !describe(*l.library, l.d, l.error)) l.error = "cannot read the declarations: " + l.error;
    return l;
}

// Declares name in the calling function and returns a failed Outcome from it on error, so it fits
// only in functions returning Outcome.
#define LOAD_OR_FAIL(name, settings) \
    Loaded name = load(settings);    \
    if (!name) return Outcome::fail(name.error)

std::string format(const char* pattern, ...) __attribute__((format(gnu_printf, 1, 2)));
// Formats into a fixed 512-byte buffer. vsnprintf cuts longer text and still terminates it, so a
// detail never exceeds 511 characters.
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// Builds the setting a host would start with: for each list pin, the index of its declared
// default. When findItem gives a negative answer, because the default is empty or names no item,
// item 0 is used.
Setting defaults(const Description& d) {
    Setting s;
    for (int32_t pin : d.lists) {
        const PinInfo& p = d.pins[static_cast<size_t>(pin)];
        const int32_t item = findItem(p.items, p.defaultValue);
        s.emplace_back(pin, item >= 0 ? item : 0);
    }
    return s;
}

// Joins pin=item pairs with commas to name a setting in failure messages. A module without list
// pins gives the text "no list pins".
std::string describeSetting(const Description& d, const Setting& s) {
    std::string out;
    for (const auto& [pin, item] : s) {
        const PinInfo& p = d.pins[static_cast<size_t>(pin)];
        out += (out.empty() ? "" : ", ") + p.name + "=" + p.items[static_cast<size_t>(item)];
    }
    return out.empty() ? "no list pins" : out;
}

// Sample count of the standard test signal, 0.625 s at 48000 Hz.
constexpr size_t kLength = 30000;

// The baseline scenario most checks run or compare against: every list pin at its default and
// 30000 samples of test signal seed 1.
Scenario standard(const Description& d, float rate = 48000.0f) {
    return meterScenario(d, rate, testSignal(kLength, 1), defaults(d), true);
}

// For finite input: the first output that is NaN, infinite or subnormal.
std::string badOutput(const std::vector<float>& out, size_t from = 0) {
    // fpclassify lets only normal numbers and zeros through. The first NaN, infinity or subnormal
    // is reported with its index and exact value, and the result is empty when every sample
    // passes.
    for (size_t i = from; i < out.size(); ++i) {
        const int kind = std::fpclassify(out[i]);
        if (kind == FP_NORMAL || kind == FP_ZERO) continue;
        return format("sample %zu is %s (%.9g)", i,
                      kind == FP_NAN ? "NaN" : kind == FP_INFINITE ? "infinite" : "subnormal",
                      static_cast<double>(out[i]));
    }
    return "";
}

// Noise whose level steps every few hundred samples and never rests at
// silence, so that any list change shows in the output of a level-following
// module, whenever it takes effect.
std::vector<float> busySignal(size_t length, uint64_t seed) {
    // The same seed always gives the same samples. Every 331 samples the level is drawn anew from
    // 0.1 to 0.9495 (0.1 + 0.85 * 999 / 1000). Each sample is spread evenly over [-level, level],
    // since value % 2000001 / 1e6 - 1 lies in [-1, 1].
    std::vector<float> out(length);
    uint64_t state = seed;
    double level = 0.5;
    for (size_t i = 0; i < length; ++i) {
        if (i % 331 == 0) level = 0.1 + 0.85 * static_cast<double>(nextRandom(state) % 1000) / 1000.0;
        out[i] = static_cast<float>(level * (static_cast<double>(nextRandom(state) % 2000001) / 1000000.0 - 1.0));
    }
    return out;
}

// A run fails when drive itself fails or when the driver set harm. In both cases result holds
// whatever the driver collected.
Outcome runOnce(const Loaded& l, const Scenario& s, const DriveOptions& o, Driven& result) {
    std::string error;
    if (!drive(*l.library, l.d, s, o, result, error)) return Outcome::fail(error);
    if (!result.harm.empty()) return Outcome::fail(result.harm);
    return Outcome::pass();
}

// The same scenario two ways must give the same bits.
Outcome sameBits(const Loaded& l, const Scenario& s, const DriveOptions& reference, const DriveOptions& test,
                 const std::string& passDetail) {
    // Both runs use the same scenario, so any difference comes from the options alone. The
    // reference run's failure gets a prefix so it cannot be taken for the tested way's failure.
    Driven a, b;
    Outcome o = runOnce(l, s, reference, a);
    if (!o.passed) return Outcome::fail("reference run: " + o.detail);
    o = runOnce(l, s, test, b);
    if (!o.passed) return o;
    const std::string difference = firstDifference(a.output, b.output);
    if (!difference.empty()) return Outcome::fail("output " + difference);
    return Outcome::pass(passDetail);
}

// A host callback that answers 0 to everything, for checks that call main directly without an
// Instance.
int32_t rawHostCallback(ModuleStruct*, int32_t, int32_t, int32_t, void*, float) { return 0; }

// Answers true for n == 0.
bool allBytes(const void* p, size_t n, unsigned char value) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

// Comparing image bases shows whether two code addresses lie in the same loaded library.
const void* baseOf(const void* address) { return platform::imageBaseOf(address); }

using platform::threadCount;

// ---------------------------------------------------------------- the record

Outcome libraryCheck(const Settings& s) {
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(s.module, error);
    if (!library) return Outcome::fail(error);
    return Outcome::pass();
}

Outcome recordCheck(const Settings& s) {
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(s.module, error);
    if (!library) return Outcome::fail(error);
    // Calls main directly, bypassing Instance, so the record is examined exactly as main returned
    // it.
    ModuleStruct* r = library->mainEntry()(&rawHostCallback);
    if (r == nullptr) return Outcome::fail("main returned no record");
    // The record is probed for readability before any field is read, so a bad address fails the
    // check instead of crashing the process.
    if (!isReadable(r, sizeof *r)) return Outcome::fail("main returned an address that cannot be read");
    std::vector<std::string> problems;
    // Every problem is collected, not only the first, so one run reports them all.
    if (r->magic != LEVELSCOPE_MODULE_MAGIC)
        problems.push_back(format("magic 0x%08" PRIX32 " instead of 0x%08X ('TAVO')", static_cast<uint32_t>(r->magic),
                                  LEVELSCOPE_MODULE_MAGIC));
    // Both entries must lie in the same image as main; a pointer into another library or into the
    // host is reported.
    const void* library_base = baseOf(reinterpret_cast<const void*>(library->mainEntry()));
    if (r->dispatcher == nullptr) {
        problems.push_back("no dispatcher entry");
    } else if (baseOf(reinterpret_cast<const void*>(r->dispatcher)) != library_base) {
        problems.push_back("the dispatcher entry lies outside the library");
    }
    if (r->process == nullptr) {
        problems.push_back("no process entry");
    } else if (baseOf(reinterpret_cast<const void*>(r->process)) != library_base) {
        problems.push_back("the process entry lies outside the library");
    }
    if (r->object == nullptr) problems.push_back("no object");
    if (r->one != 1) problems.push_back(format("%" PRId32 " where the 1 belongs", r->one));
    if (!allBytes(r->reserved0, sizeof r->reserved0, 0) || !allBytes(r->reserved1, sizeof r->reserved1, 0) ||
        !allBytes(r->reserved2, sizeof r->reserved2, 0))
        problems.push_back("reserved bytes not zero");
    // Close is sent only when the record has the magic and a dispatcher, so that what main created
    // is released without calling through a record that failed those tests.
    if (r->magic == LEVELSCOPE_MODULE_MAGIC && r->dispatcher != nullptr)
        r->dispatcher(r, DispatchOp_Close, 0, 0, nullptr, 0.0f);
    if (!problems.empty()) {
        std::string all;
        for (const std::string& p : problems) all += (all.empty() ? "" : "; ") + p;
        return Outcome::fail(all);
    }
    return Outcome::pass("magic 'TAVO', both entries inside the library, object set, reserved bytes zero");
}

// Both instances stay alive together, so the module cannot hand out a reused record or object; the
// same record pointer or a shared object fails.
Outcome freshRecordsCheck(const Settings& s) {
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(s.module, error);
    if (!library) return Outcome::fail(error);
    std::unique_ptr<Instance> a = Instance::create(*library, error);
    if (!a) return Outcome::fail(error);
    std::unique_ptr<Instance> b = Instance::create(*library, error);
    if (!b) return Outcome::fail(error);
    if (a->record() == b->record()) return Outcome::fail("two calls of main gave the same record");
    if (a->record()->object == b->record()->object) return Outcome::fail("two records share one object");
    return Outcome::pass();
}

Outcome propertiesCheck(const Settings& s) {
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(s.module, error);
    if (!library) return Outcome::fail(error);
    std::unique_ptr<Instance> instance = Instance::create(*library, error);
    if (!instance) return Outcome::fail(error);
    // The properties record is followed by 64 bytes of 0xA5, so any write past
    // sizeof(ModuleProperties) changes the guard bytes.
    struct {
        ModuleProperties p;
        unsigned char after[64];
    } box;
    std::memset(&box, 0, sizeof box);
    std::memset(box.after, 0xA5, sizeof box.after);
    // The properties query must answer exactly 1.
    if (instance->dispatch(DispatchOp_GetModuleProperties, 0, 0, &box.p) != 1)
        return Outcome::fail("opcode 9 does not answer 1");
    if (!allBytes(box.after, sizeof box.after, 0xA5)) return Outcome::fail("wrote past the properties record");
    std::string name, description, about;
    // readModuleText requires readable, terminated text. The name must also be non-empty, while
    // the description and the about text may be empty.
    if (!readModuleText(box.p.name, name)) return Outcome::fail("the name is not a readable, terminated text");
    if (name.empty()) return Outcome::fail("the name is empty");
    if (!readModuleText(box.p.description, description))
        return Outcome::fail("the description is not a readable, terminated text");
    if (!readModuleText(box.p.about, about)) return Outcome::fail("the about text is not a readable, terminated text");
    return Outcome::pass("\"" + name + "\", \"" + description + "\"");
}

// ---------------------------------------------------------------- pins

const char* typeName(int32_t type) {
    // Returns null for unknown types, so one call serves both to validate a type and to name it in
    // the summary.
    switch (type) {
        case PinDataType_List: return "list";
        case PinDataType_Text: return "text";
        case PinDataType_Boolean: return "boolean";
        case PinDataType_Audio: return "audio";
        case PinDataType_Word32: return "word";
        default: return nullptr;
    }
}

Outcome pinsCheck(const Settings& s) {
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(s.module, error);
    if (!library) return Outcome::fail(error);
    std::unique_ptr<Instance> instance = Instance::create(*library, error);
    if (!instance) return Outcome::fail(error);
    std::vector<PinInfo> pins;
    if (!instance->readPins(pins, error)) return Outcome::fail(error);
    std::string summary;
    bool audioIn = false, audioOut = false;
    for (const PinInfo& p : pins) {
        // The record hosts hand in is larger than what the module fills.
        struct {
            PinProperties p;
            unsigned char after[64];
        } box;
        std::memset(&box, 0, sizeof box);
        std::memset(box.after, 0xA5, sizeof box.after);
        // The answer is not used here, since readPins already read the declarations; this call
        // only tests for writes past the record.
        instance->dispatch(DispatchOp_GetPinProperties, p.index, 0, &box.p);
        if (!allBytes(box.after, sizeof box.after, 0xA5))
            return Outcome::fail(format("pin %d: wrote past the pin record", p.index));
        const std::string where = format("pin %d (%s)", p.index, p.name.c_str());
        if (p.name.empty()) return Outcome::fail(where + ": empty name");
        if (p.direction != PinDirection_In && p.direction != PinDirection_Out)
            return Outcome::fail(where + format(": direction %d", p.direction));
        if (typeName(p.dataType) == nullptr) return Outcome::fail(where + format(": unknown data type %d", p.dataType));
        if (p.variable == nullptr) return Outcome::fail(where + ": no variable");
        if (p.isList()) {
            if (p.items.empty()) return Outcome::fail(where + ": a list without items");
            for (const std::string& item : p.items)
                if (item.empty()) return Outcome::fail(where + ": an empty item name");
            // An empty default is allowed (defaults then uses item 0), but a non-empty one must
            // name one of the items.
            if (!p.defaultValue.empty() && findItem(p.items, p.defaultValue) < 0)
                return Outcome::fail(where + ": the default '" + p.defaultValue + "' is none of its items");
        }
        // The conditional picks which flag to set, audioIn or audioOut.
        if (p.isAudio()) (p.isInput() ? audioIn : audioOut) = true;
        std::string text = p.name + " (" + typeName(p.dataType) + (p.isInput() ? " in" : " out");
        if (p.isList()) {
            std::string items;
            for (const std::string& i : p.items) items += (items.empty() ? "" : "|") + i;
            text += ": " + items;
        }
        summary += (summary.empty() ? "" : ", ") + text + ")";
    }
    // A module needs at least one audio input and one audio output. When both are missing, the
    // message names the input.
    if (!audioIn || !audioOut)
        return Outcome::fail(std::string("no audio ") + (audioIn ? "output" : "input") + " pin declared");
    return Outcome::pass(std::to_string(pins.size()) + " pins: " + summary);
}

Outcome pinQueriesCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    std::string error;
    std::unique_ptr<Instance> instance = Instance::create(*l.library, error);
    if (!instance) return Outcome::fail(error);
    const int32_t n = static_cast<int32_t>(l.d.pins.size());
    // Each index from -1 to the 32-bit extremes lies outside the pin table. Each must answer 0 and
    // leave the 0xA5-filled record unchanged.
    for (int32_t index : {-1, n, n + 1, 65536, INT_MAX, INT_MIN}) {
        PinProperties p;
        std::memset(&p, 0xA5, sizeof p);
        const int32_t answer = instance->dispatch(DispatchOp_GetPinProperties, index, 0, &p);
        if (answer != 0) return Outcome::fail(format("index %d answers %d", index, answer));
        if (!allBytes(&p, sizeof p, 0xA5)) return Outcome::fail(format("index %d wrote into the record", index));
    }
    // Hosts ask again at any time; the answers must not drift.
    std::vector<PinInfo> again;
    if (!instance->readPins(again, error)) return Outcome::fail("asked again: " + error);
    std::vector<PinInfo> first;
    if (!instance->readPins(first, error)) return Outcome::fail(error);
    // The two reads are compared field by field, the variable address included, so a module that
    // answers differently each time is caught.
    if (again.size() != first.size()) return Outcome::fail("a different number of pins when asked again");
    for (size_t i = 0; i < first.size(); ++i) {
        const PinInfo& a = first[i];
        const PinInfo& b = again[i];
        if (a.name != b.name || a.direction != b.direction || a.dataType != b.dataType || a.variable != b.variable ||
            a.defaultValue != b.defaultValue || a.items != b.items)
            return Outcome::fail(format("pin %zu reads differently when asked again", i));
    }
    return Outcome::pass("indices -1, N, N+1, 65536 and the extremes answer 0; the same declarations every time");
}

// ---------------------------------------------------------------- rates and blocks

Outcome sampleRateCheck(const Settings& s, float rate) {
    // allChecks runs this at rates from 0 to 768000 Hz and at the fractional rate 1234.5678.
    LOAD_OR_FAIL(l, s);
    Driven result;
    DriveOptions o;
    Outcome outcome = runOnce(l, standard(l.d, rate), o, result);
    if (!outcome.passed) return outcome;
    const std::string bad = badOutput(result.output);
    if (!bad.empty()) return Outcome::fail(bad);
    return Outcome::pass("every sample written, all finite");
}

// The reference uses the driver's default block; the test uses the given size. Equal bits show
// that the output does not depend on how the stream is cut into blocks.
Outcome blockSizeCheck(const Settings& s, int32_t block) {
    LOAD_OR_FAIL(l, s);
    DriveOptions reference, test;
    test.block = block;
    return sameBits(l, standard(l.d), reference, test, "the same bits as blocks of 1024, list changes included");
}

// The test blocks are cut at points drawn from seed, with zero-frame calls among them, and must
// match the uncut reference bit for bit.
Outcome randomSlicesCheck(const Settings& s, uint64_t seed, int32_t block) {
    LOAD_OR_FAIL(l, s);
    DriveOptions reference, test;
    test.block = block;
    test.sliceSeed = seed;
    test.zeroFrameCalls = true;
    return sameBits(l, standard(l.d), reference, test, "the same bits as whole blocks of 1024");
}

// With sliceSeed 0 the in-place run keeps whole blocks; allChecks also runs it with s.seed + 7 for
// random slices.
Outcome inPlaceCheck(const Settings& s, uint64_t sliceSeed) {
    LOAD_OR_FAIL(l, s);
    DriveOptions reference, test;
    test.inPlace = true;
    test.sliceSeed = sliceSeed;
    return sameBits(l, standard(l.d), reference, test, "the same bits as separate buffers");
}

// No output is compared here. A failure comes only from drive or from the harm it reports, for
// every setting in turn, in blocks of 256 cut at random points.
Outcome everySampleCheck(const Settings& s, uint64_t seed) {
    LOAD_OR_FAIL(l, s);
    const std::vector<Setting> settings = allSettings(l.d);
    for (const Setting& setting : settings) {
        DriveOptions o;
        o.block = 256;
        o.sliceSeed = seed;
        Driven result;
        const Outcome outcome = runOnce(l, meterScenario(l.d, 48000.0f, testSignal(kLength, 2), setting, false), o, result);
        if (!outcome.passed) return Outcome::fail(describeSetting(l.d, setting) + ": " + outcome.detail);
    }
    return Outcome::pass(format("all %zu settings, random slices of blocks of 256", settings.size()));
}

// ---------------------------------------------------------------- values

// A loud burst, then silence long enough for the slowest release to end,
// at a rate low enough to keep it short.
std::vector<float> decaySignal() {
    // 20000 test samples, then 2000 samples of a full-scale square wave that flips every 5
    // samples, then 130000 zeros. At 1000 Hz the silence lasts 130 s; at 48000 Hz it lasts about
    // 2.7 s.
    std::vector<float> signal = testSignal(20000, 3);
    for (int i = 0; i < 2000; ++i) signal.push_back((i / 5) % 2 == 0 ? 1.0f : -1.0f);
    signal.resize(signal.size() + 130000, 0.0f);
    return signal;
}

Outcome finiteOutputCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    const std::vector<Setting> settings = allSettings(l.d);
    const std::vector<float> decay = decaySignal();
    // Every setting is run at both rates, and the first failing pair is named in the message.
    for (float rate : {1000.0f, 48000.0f}) {
        for (const Setting& setting : settings) {
            Driven result;
            DriveOptions o;
            const Outcome outcome = runOnce(l, meterScenario(l.d, rate, decay, setting, false), o, result);
            const std::string where = describeSetting(l.d, setting) + format(" at %g Hz: ", static_cast<double>(rate));
            if (!outcome.passed) return Outcome::fail(where + outcome.detail);
            const std::string bad = badOutput(result.output);
            if (!bad.empty()) return Outcome::fail(where + bad);
        }
    }
    return Outcome::pass(format("all %zu settings, through tiny inputs and a full decay to silence", settings.size()));
}

Outcome badSamplesCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    // A steady tone with bad samples in its first part; by the end the
    // meter must read what it reads without them.
    const float rate = 8000.0f;
    // 80000 samples at 8000 Hz give 10 s of a 441 Hz sine at amplitude 0.3.
    std::vector<float> clean(80000);
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / rate));
    std::vector<float> dirty = clean;
    const float bad[] = {NAN, -NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, 1e-45f, -1e-40f, -0.0f};
    // The nine bad values sit 700 samples apart, from 500 to 6100, and the loop leaves at at 6800,
    // where the run of 32 NaNs fills samples 6800 to 6831.
    size_t at = 500;
    for (float v : bad) {
        dirty[at] = v;
        at += 700;
    }
    for (size_t i = 0; i < 32; ++i) dirty[at + i] = NAN;  // a run of them
    // Only the last 4000 samples, from 76000 on, must match the clean run; earlier output may be
    // disturbed.
    const size_t settled = clean.size() - 4000;
    const std::vector<Setting> settings = allSettings(l.d);
    size_t transient = 0;
    for (const Setting& setting : settings) {
        Driven a, b;
        DriveOptions o;
        const std::string where = describeSetting(l.d, setting) + ": ";
        Outcome outcome = runOnce(l, meterScenario(l.d, rate, clean, setting, false), o, a);
        if (!outcome.passed) return Outcome::fail(where + "without bad samples: " + outcome.detail);
        outcome = runOnce(l, meterScenario(l.d, rate, dirty, setting, false), o, b);
        if (!outcome.passed) return Outcome::fail(where + outcome.detail);
        // Non-finite outputs before the settled part are only counted and shown in the pass
        // message; they do not fail the check.
        for (size_t i = 0; i < settled; ++i)
            if (!std::isfinite(b.output[i])) ++transient;
        for (size_t i = settled; i < clean.size(); ++i) {
            const double expected = a.output[i], actual = b.output[i];
            // The tolerance is relative, 1e-3 of the expected value, with a floor of 1e-3 for
            // small values. The test is written with ! so that a NaN output fails it.
            if (!(std::fabs(expected - actual) <= 1e-3 * std::max(1.0, std::fabs(expected))))
                return Outcome::fail(where + format("blinded: %.6g s after the last bad sample it reads %.9g, not %.9g",
                                                    static_cast<double>(i - at) / rate, actual, expected));
        }
    }
    return Outcome::pass(format("NaN, infinities, FLT_MAX and subnormals; reads true again afterwards in all %zu settings%s",
                                settings.size(),
                                transient == 0 ? ", no output ever non-finite"
                                               : format(" (%zu outputs non-finite on the way)", transient).c_str()));
}

Outcome floatModeCheck(const Settings& s, uint32_t mxcsr) {
    LOAD_OR_FAIL(l, s);
    // The last 30000 samples of decaySignal are all zeros, so the signal is 30000 test samples
    // followed by 30000 samples of silence, where tiny values and subnormals arise.
    std::vector<float> signal = testSignal(kLength, 4);
    const std::vector<float> decay = decaySignal();
    signal.insert(signal.end(), decay.end() - 30000, decay.end());
    DriveOptions reference, test;
    // Only the test run gets the MXCSR value; the reference keeps the default mode, and every
    // setting must give the same bits in both.
    test.setMxcsr = true;
    test.mxcsr = mxcsr;
    const std::vector<Setting> settings = allSettings(l.d);
    for (const Setting& setting : settings) {
        Scenario scenario = meterScenario(l.d, 48000.0f, signal, setting, true);
        const Outcome o = sameBits(l, scenario, reference, test, "");
        if (!o.passed) return Outcome::fail(describeSetting(l.d, setting) + ": " + o.detail);
    }
    return Outcome::pass(format("the same bits as the default mode in all %zu settings; MXCSR given back", settings.size()));
}

// ---------------------------------------------------------------- the audio path

Outcome allocationCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    // The counter itself must see a plain malloc and free first.
    probe::start();
    void* volatile block = std::malloc(24);
    std::free(block);
    const probe::Counts self = probe::stop();
    if (!probe::wired() || self.allocations != 1 || self.releases != 1)
        return Outcome::fail("the allocation counter of this host does not work here");

    Scenario scenario = standard(l.d);
    // Stops and restarts of the input, so that sleep requests and their
    // countdowns are part of it.
    for (uint64_t at = 4000; at + 3000 < scenario.input.size(); at += 9000) {
        scenario.status(at, l.d.input, PinStatus_Static);
        scenario.status(at + 3000, l.d.input, PinStatus_Streaming);
    }
    DriveOptions o;
    o.countAllocations = true;
    o.sliceSeed = s.seed;
    o.block = 512;
    Driven result;
    const Outcome outcome = runOnce(l, scenario, o, result);
    if (!outcome.passed) return outcome;
    if (result.allocations.allocations != 0 || result.allocations.releases != 0)
        return Outcome::fail(format("%" PRIu64 " allocations and %" PRIu64 " releases inside the process entry",
                                    result.allocations.allocations, result.allocations.releases));
    return Outcome::pass("none, through list changes, input stops and random slices");
}

// ---------------------------------------------------------------- hostile calls

Outcome unknownOpcodesCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    std::string problem;
    DriveOptions test;
    // Runs before each block, but acts only at multiples of 4096. Only the first problem is kept,
    // and it takes precedence over the output comparison.
    test.beforeBlock = [&](Driver& driver, uint64_t position) {
        if (position % 4096 != 0) return;
        // Every opcode gets index 1, value 1, opt 1.0 and a 256-byte guard filled with 0x5A. Each
        // must answer 0 and leave the guard unchanged.
        for (int32_t opcode : {-1, 11, 12, 13, 14, 100, 0xFFFF, INT_MAX, INT_MIN}) {
            unsigned char guard[256];
            std::memset(guard, 0x5A, sizeof guard);
            const int32_t answer = driver.instance().dispatch(opcode, 1, 1, guard, 1.0f);
            if (answer != 0 && problem.empty()) problem = format("opcode %d answers %d", opcode, answer);
            if (!allBytes(guard, sizeof guard, 0x5A) && problem.empty())
                problem = format("opcode %d wrote through its pointer", opcode);
        }
    };
    const Outcome o = sameBits(l, standard(l.d), DriveOptions{}, test, "opcodes -1, 11-14, 100 and the extremes answer 0");
    if (!problem.empty()) return Outcome::fail(problem);
    return o.passed ? o : Outcome::fail("they changed something: " + o.detail);
}

Outcome nullPointerCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    std::string problem;
    DriveOptions test;
    test.beforeBlock = [&](Driver& driver, uint64_t position) {
        if (position % 8192 != 0) return;
        Instance& instance = driver.instance();
        // The answers to these queries are ignored; only the absence of a crash and the unchanged
        // output matter here.
        for (int32_t opcode : {DispatchOp_OptionalQuery4, DispatchOp_OptionalQuery5, DispatchOp_AddEvent,
                               DispatchOp_GetModuleProperties})
            instance.dispatch(opcode, 0, 0, nullptr);
        // The indices run from -1 through the pin count, covering every declared pin and one past
        // each end. Each must answer 0 when handed no record.
        for (int32_t index = -1; index <= static_cast<int32_t>(l.d.pins.size()); ++index)
            if (instance.dispatch(DispatchOp_GetPinProperties, index, 0, nullptr) != 0 && problem.empty())
                problem = format("opcode 6 for pin %d with no record answers as if it had filled one", index);
        if (instance.dispatch(DispatchOp_GetModuleProperties, 0, 0, nullptr) != 0 && problem.empty())
            problem = "opcode 9 with no record answers as if it had filled one";
    };
    const Outcome o = sameBits(l, standard(l.d), DriveOptions{}, test, "opcodes 4-7 and 9 with null pointers");
    if (!problem.empty()) return Outcome::fail(problem);
    return o.passed ? o : Outcome::fail("they changed something: " + o.detail);
}

Outcome foreignPinEventsCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    Scenario scenario = standard(l.d);
    // The pin travels in the event's pointer-sized field, which is why values up to UINTPTR_MAX
    // can be sent.
    const uintptr_t n = l.d.pins.size();
    const uintptr_t pins[] = {n, n + 1, 1000, 65535, 65536, 0x80000000u, UINTPTR_MAX, UINTPTR_MAX / 2};
    Scenario test = scenario;
    uint64_t at = 0;
    // 8 pins times 3 statuses gives 24 events, 997 samples apart, the last at 22931, inside the
    // 30000 samples.
    for (uintptr_t pin : pins)
        for (int32_t status : {PinStatus_Static, PinStatus_Streaming, PinStatus_OneShot}) {
            test.add(RawEvent{at, EventType_PinStatusChange, status, 1, pin});
            at += 997;
        }
    Driven a, b;
    Outcome o = runOnce(l, scenario, DriveOptions{}, a);
    if (!o.passed) return Outcome::fail("reference run: " + o.detail);
    o = runOnce(l, test, DriveOptions{}, b);
    if (!o.passed) return o;
    const std::string difference = firstDifference(a.output, b.output);
    if (!difference.empty()) return Outcome::fail("they changed the output: " + difference);
    return Outcome::pass(format("pins %zu and beyond, up to the largest pointer, change nothing", l.d.pins.size()));
}

Outcome unknownEventsCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    Scenario scenario = standard(l.d);
    // A host's deferred-call event points at bytes no module should call
    // through; a module that does will crash right here.
    static unsigned char junk[256];
    std::memset(junk, 0xA5, sizeof junk);
    Scenario test = scenario;
    uint64_t at = 0;
    // Seven types, each sent once with a pointer to junk and once with all fields zero one sample
    // later; pairs start 1499 samples apart.
    for (int32_t type : {1, 4, 99, -1, INT_MAX, INT_MIN, static_cast<int32_t>(EventType_DeferredCall)}) {
        test.add(RawEvent{at, type, 7, 65538, reinterpret_cast<uintptr_t>(junk)});
        test.add(RawEvent{at + 1, type, 0, 0, 0});
        at += 1499;
    }
    Driven a, b;
    Outcome o = runOnce(l, scenario, DriveOptions{}, a);
    if (!o.passed) return Outcome::fail("reference run: " + o.detail);
    o = runOnce(l, test, DriveOptions{}, b);
    if (!o.passed) return o;
    const std::string difference = firstDifference(a.output, b.output);
    if (!difference.empty()) return Outcome::fail("they changed the output: " + difference);
    return Outcome::pass("types 1, 4, 99, the extremes and a deferred call from the host change nothing");
}

Outcome listRangeCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    Scenario scenario = meterScenario(l.d, 48000.0f, testSignal(kLength, 5), defaults(l.d), false);
    uint64_t at = 100;
    for (int32_t pin : l.d.lists) {
        const int32_t count = static_cast<int32_t>(l.d.pins[static_cast<size_t>(pin)].items.size());
        // Per list pin: values just outside the items, both 16-bit extremes, 65536 + count (whose
        // low 16 bits equal count) and both 32-bit extremes, 1100 samples apart from sample 100.
        for (int32_t value : {-1, count, count + 1, 32767, -32768, 65536 + count, INT_MAX, INT_MIN}) {
            scenario.status(at, pin, PinStatus_Static, value);
            at += 1100;
        }
    }
    Driven result;
    const Outcome o = runOnce(l, scenario, DriveOptions{}, result);
    if (!o.passed) return o;
    const std::string bad = badOutput(result.output);
    if (!bad.empty()) return Outcome::fail(bad);
    return Outcome::pass("-1, the item count, 16-bit and 32-bit extremes: every sample written and finite");
}

Outcome staleStampCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    Scenario scenario = meterScenario(l.d, 48000.0f, testSignal(kLength, 6), defaults(l.d), false);
    // A start clock of 5000000 keeps small lags from reaching below 0. The largest lag,
    // 0x7FFFFFFF, wraps in uint32 arithmetic.
    scenario.startClock = 5000000;
    std::vector<int32_t> pins = l.d.lists;
    pins.push_back(l.d.input);
    DriveOptions o;
    o.beforeBlock = [&](Driver& driver, uint64_t position) {
        // From the second block of 3072 samples on, four statuses go out, stamped 1, 1000, 2^20
        // and 2^31 - 1 samples behind the clock. Pins rotate through the list pins and the input.
        if (position == 0 || position % 3072 != 0) return;
        const uint32_t clock = driver.instance().host.clock;
        int32_t k = static_cast<int32_t>(position / 3072);
        for (uint32_t behind : {1u, 1000u, 1u << 20, 0x7FFFFFFFu}) {
            const int32_t pin = pins[static_cast<size_t>(k++) % pins.size()];
            // The input is always sent as streaming with value 0, so audio keeps flowing; list
            // pins alternate between items 0 and 1 with k.
            const int32_t value = pin == l.d.input ? 0 : k % 2;
            const int32_t status = pin == l.d.input ? PinStatus_Streaming : PinStatus_Static;
            driver.instance().sendStatus(clock - behind, pin, status, value);
        }
    };
    Driven result;
    const Outcome outcome = runOnce(l, scenario, o, result);
    if (!outcome.passed) return outcome;
    const std::string bad = badOutput(result.output);
    if (!bad.empty()) return Outcome::fail(bad);
    return Outcome::pass("stamps 1, 1000, 2^20 and 2^31-1 samples behind: every sample written and finite");
}

Outcome badRatesCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    const float rates[] = {NAN, INFINITY, -INFINITY, -1.0f, -0.0f, -48000.0f, 1e-30f, 1e30f, FLT_MAX, FLT_TRUE_MIN};
    DriveOptions o;
    o.beforeBlock = [&](Driver& driver, uint64_t position) {
        // k counts 1024-sample blocks. Odd blocks set a bad rate, cycling through the ten (k = 1
        // gives NaN, k = 3 gives INFINITY, and so on), and even blocks set 48000 again.
        const size_t k = static_cast<size_t>(position / 1024);
        if (k % 2 == 1) driver.instance().dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, rates[(k / 2) % 10]);
        if (k % 2 == 0) driver.instance().dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 48000.0f);
    };
    Driven result;
    const Outcome outcome = runOnce(l, standard(l.d), o, result);
    if (!outcome.passed) return outcome;
    const std::string bad = badOutput(result.output);
    if (!bad.empty()) return Outcome::fail(bad);
    return Outcome::pass("NaN, infinities, negatives, -0 and the extremes: every sample written and finite");
}

Outcome badBlockSizesCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    // Four stop-and-restart pairs fit the 30000 samples: stops at 3000, 10000, 17000 and 24000.
    for (int32_t announced : {0, -1, INT_MIN, INT_MAX, 1}) {
        Scenario scenario = standard(l.d);
        // A stopped input makes a module look at its block size.
        for (uint64_t at = 3000; at + 2000 < scenario.input.size(); at += 7000) {
            scenario.status(at, l.d.input, PinStatus_Static);
            scenario.status(at + 2000, l.d.input, PinStatus_Streaming);
        }
        DriveOptions o;
        o.announcedBlock = announced;
        Driven result;
        const Outcome outcome = runOnce(l, scenario, o, result);
        if (!outcome.passed) return Outcome::fail(format("announced %d: ", announced) + outcome.detail);
        const std::string bad = badOutput(result.output);
        if (!bad.empty()) return Outcome::fail(format("announced %d: ", announced) + bad);
    }
    return Outcome::pass("announced 0, -1, the extremes and 1 with blocks of 1024: every sample written and finite");
}

// One audio pin's buffer as a careless host hands it in: for each call just
// the samples the call covers, flush against address space nobody may
// touch, so that a read or write outside them ends the check's process.
class GuardedBuffer {
public:
    // The size is rounded up to whole pages, so floats() may exceed what was asked: 1027 floats
    // are 4108 bytes, which on 4096-byte pages round up to 8192 bytes, or 2048 floats.
    GuardedBuffer(size_t floats, size_t guardBytes) : guard_(guardBytes) {
        const size_t page = platform::pageSize();
        bytes_ = (floats * sizeof(float) + page - 1) / page * page;
        memory_ = static_cast<float*>(platform::mapGuarded(bytes_, guard_));
    }
    ~GuardedBuffer() { platform::unmapGuarded(memory_, bytes_, guard_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool mapped() const { return memory_ != nullptr; }
    size_t floats() const { return bytes_ / sizeof(float); }
    float* all() { return memory_; }
    // Where length samples go: ending where the guard after begins, or
    // starting where the guard before ends.
    float* place(size_t length, bool atEnd) { return atEnd ? memory_ + floats() - length : memory_; }

private:
    size_t guard_;
    size_t bytes_ = 0;
    float* memory_ = nullptr;
};

Outcome carelessHostCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    // Each call with the status changes due in it, stamped from its first
    // sample: a stopped input, and list changes while it is stopped, are
    // what makes a module look at a pin's current sample.
    struct Change {
        int32_t at;
        int32_t pin;  // -1: the input; otherwise the k-th list pin
        int32_t status;
    };
    struct Call {
        int32_t offset, frames;
        std::vector<Change> changes;
    };
    // Each call gives offset and frames to process plus the status changes due in it. The table
    // includes calls of 0 and 1 frame and calls with offsets 5 and 2.
    const Call calls[] = {
        {0, 64, {{0, -1, PinStatus_Streaming}}},
        {0, 64, {{0, -1, PinStatus_Static}}},
        {0, 17, {{8, 0, PinStatus_Static}}},
        {0, 1, {{0, 1, PinStatus_Static}}},
        {0, 0, {{0, -1, PinStatus_Static}, {0, 0, PinStatus_Static}}},
        {5, 59, {{10, 0, PinStatus_Static}}},
        {0, 64, {{63, -1, PinStatus_Streaming}}},
        {0, 256, {{100, -1, PinStatus_Static}, {200, 1, PinStatus_Static}}},
        {0, 0, {{0, 0, PinStatus_Static}}},
        {0, 3, {{1, -1, PinStatus_OneShot}}},
        {0, 64, {{0, -1, PinStatus_Streaming}, {32, -1, PinStatus_Static}}},
        {0, 1024, {{512, 0, PinStatus_Static}, {1023, 1, PinStatus_Static}}},
        {2, 30, {{0, 0, PinStatus_Static}}},
        {0, 64, {{10, -1, PinStatus_Streaming}}},
    };
    // For this table longest is 1024, so one buffer size fits every call, and total is 1710, the
    // signal length needed.
    size_t longest = 0, total = 0;
    for (const Call& c : calls) {
        longest = std::max(longest, static_cast<size_t>(c.offset + c.frames));
        total += static_cast<size_t>(c.frames);
    }
    const std::vector<float> signal = busySignal(total, 15);
    // The sentinel's bits come from kSentinelBits through memcpy, and isSentinel later recognizes
    // the same pattern in the output.
    const float sentinelValue = [] {
        float v;
        std::memcpy(&v, &kSentinelBits, sizeof v);
        return v;
    }();

    struct Run {
        int32_t announced;
        uint32_t clock;  // at open
    };
    // Three sessions: two announce 1024, starting at clocks 0 and 100, and one announces 2^20 at
    // clock 500000.
    for (const Run& run : {Run{1024, 0}, Run{1024, 100}, Run{1 << 20, 500000}}) {
        const std::string where = format("announced %d, clock %" PRIu32 " at open: ", run.announced, run.clock);
        std::string error;
        std::unique_ptr<Instance> instance = Instance::create(*l.library, error);
        if (!instance) return Outcome::fail(error);
        std::vector<PinInfo> pins;
        if (!instance->readPins(pins, error)) return Outcome::fail(error);
        HostSide& host = instance->host;
        host.pinCount = static_cast<int32_t>(pins.size());
        host.clock = run.clock;
        host.blockStart = 0;  // the careless answer, whatever the clock says
        instance->dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 48000.0f);
        instance->dispatch(DispatchOp_SetBlockSize, 0, run.announced);
        instance->dispatch(DispatchOp_Open);

        // Whatever element of a buffer the announced block size could name
        // lies in a guard.
        const size_t guard = static_cast<size_t>(run.announced) * sizeof(float) + platform::pageSize();
        std::vector<std::unique_ptr<GuardedBuffer>> buffers(pins.size());
        for (const PinInfo& p : pins) {
            if (!p.isAudio()) continue;
            buffers[static_cast<size_t>(p.index)] = std::make_unique<GuardedBuffer>(longest, guard);
            if (!buffers[static_cast<size_t>(p.index)]->mapped())
                return Outcome::fail("the system gives no guarded memory for the buffers");
        }

        uint32_t clock = run.clock;
        size_t played = 0;
        std::vector<float> output;
        for (size_t k = 0; k < sizeof calls / sizeof calls[0]; ++k) {
            const Call& call = calls[k];
            for (const Change& c : call.changes) {
                // Changes naming a list pin the module lacks are skipped. For the input, items is
                // 1, so its value is always 0.
                if (c.pin >= 0 && static_cast<size_t>(c.pin) >= l.d.lists.size()) continue;
                const int32_t pin = c.pin < 0 ? l.d.input : l.d.lists[static_cast<size_t>(c.pin)];
                const int32_t items = c.pin < 0 ? 1 : static_cast<int32_t>(l.d.pins[static_cast<size_t>(pin)].items.size());
                // The value is the call index modulo the pin's item count, so successive calls
                // move a list pin through its items.
                instance->sendStatus(clock + static_cast<uint32_t>(c.at), pin, c.status,
                                     static_cast<int32_t>(k) % std::max(items, 1));
            }
            // Every third call the buffers start right after a guard
            // instead of ending right before one.
            const bool atEnd = k % 3 != 2;
            const size_t length = static_cast<size_t>(call.offset + call.frames);
            std::vector<std::vector<float>> before(pins.size());
            float* out = nullptr;
            for (const PinInfo& p : pins) {
                GuardedBuffer* b = buffers[static_cast<size_t>(p.index)].get();
                if (b == nullptr) continue;
                // The whole mapped area is filled with the sentinel and snapshotted after the
                // input is filled. Only the input pin gets signal; other audio inputs get zeros
                // over the call's length.
                std::fill(b->all(), b->all() + b->floats(), sentinelValue);
                float* at = b->place(length, atEnd);
                if (p.index == l.d.input) {
                    std::copy(signal.begin() + static_cast<ptrdiff_t>(played),
                              signal.begin() + static_cast<ptrdiff_t>(played) + call.frames, at + call.offset);
                } else if (p.isInput()) {
                    std::fill(at + call.offset, at + length, 0.0f);
                }
                if (p.index == l.d.output) out = at;
                before[static_cast<size_t>(p.index)].assign(b->all(), b->all() + b->floats());
                // Connection follows the filling, so the module only ever sees the finished
                // buffer.
                Instance::connect(p, at);
            }
            host.clock = clock;
            instance->process(call.offset, call.frames);
            const std::string callName = format("call %zu, process(%d, %d) at clock %" PRIu32, k + 1, call.offset,
                                                call.frames, clock);
            for (const PinInfo& p : pins) {
                GuardedBuffer* b = buffers[static_cast<size_t>(p.index)].get();
                if (b == nullptr) continue;
                const std::vector<float>& was = before[static_cast<size_t>(p.index)];
                const float* first = b->place(length, atEnd) + call.offset;
                for (size_t i = 0; i < b->floats(); ++i) {
                    const float* at = b->all() + i;
                    // Output pins may change only the call's own samples; input pins may change
                    // nothing. The comparison is bytewise with memcmp, so NaN sentinels compare
                    // equal.
                    const bool inCall = !p.isInput() && at >= first && at < first + call.frames;
                    if (!inCall && std::memcmp(at, &was[i], sizeof(float)) != 0)
                        return Outcome::fail(where + callName + ": wrote into the " + p.name +
                                             " buffer outside the call's samples");
                }
            }
            // Every output sample of the call must have been overwritten; the samples then feed
            // the finite test at the end of the session.
            for (int32_t i = call.offset; i < call.offset + call.frames; ++i) {
                if (isSentinel(out[i]))
                    return Outcome::fail(where + callName + format(": left output element %d unwritten", i));
                output.push_back(out[i]);
            }
            // The clock advances by frames only, not offset, since a call's offset samples are not
            // played.
            clock += static_cast<uint32_t>(call.frames);
            played += static_cast<size_t>(call.frames);
        }
        instance->close();
        const std::string bad = badOutput(output);
        if (!bad.empty()) return Outcome::fail(where + bad);
    }
    return Outcome::pass(
        "block sizes of 1024 and 2^20 announced, block start answered 0, buffers of just each call's samples "
        "between inaccessible pages: nothing touched outside them");
}

Outcome badProcessCallsCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    std::string problem;
    DriveOptions test;
    test.beforeBlock = [&](Driver& driver, uint64_t position) {
        if (position == 0) return;
        // Before each block except the first, each call in a set of bad process calls must leave
        // both buffer areas as they were. The set includes negative numbers, INT_MIN, and INT_MAX
        // - 5 + 10, whose end passes 2^31.
        const std::vector<float> inputBefore = driver.inputArea(), outputBefore = driver.outputArea();
        for (const auto& [offset, frames] : {std::pair{-1, 16}, {0, -1}, {-100, -100}, {INT_MIN, 10}, {10, INT_MIN},
                                             {INT_MAX, 1}, {INT_MAX - 5, 10}, {1, INT_MAX}}) {
            driver.instance().process(offset, frames);
            if (problem.empty() && (std::memcmp(inputBefore.data(), driver.inputArea().data(), inputBefore.size() * 4) ||
                                    std::memcmp(outputBefore.data(), driver.outputArea().data(), outputBefore.size() * 4)))
                problem = format("process(%d, %d) wrote into the buffers", offset, frames);
        }
    };
    // sameBits then shows that these calls moved no clock or state, since the output must match a
    // run without them.
    const Outcome o = sameBits(l, standard(l.d), DriveOptions{}, test,
                               "negative offsets and counts, and ends past 2^31, touch nothing and move no clock");
    if (!problem.empty()) return Outcome::fail(problem);
    return o.passed ? o : Outcome::fail("they changed the output: " + o.detail);
}

Outcome foreignRecordsCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    std::string problem;
    DriveOptions test;
    test.beforeBlock = [&](Driver& driver, uint64_t position) {
        if (position % 8192 != 0) return;
        // The real dispatcher and process entry are called with a null record, a zeroed one and a
        // copy of the real record whose magic is changed.
        ModuleStruct* real = driver.instance().record();
        ModuleStruct zeroed;
        std::memset(&zeroed, 0, sizeof zeroed);
        ModuleStruct impostor = *real;
        impostor.magic = 0x12345678;
        const ModuleStruct impostorCopy = impostor;
        // Every opcode from 0 through IsIdle must answer 0 through each foreign record. Only the
        // two property queries get typed buffers; all others get null.
        for (int32_t opcode = 0; opcode <= DispatchOp_IsIdle; ++opcode) {
            PinProperties pin{};
            ModuleProperties properties{};
            void* pointer = opcode == DispatchOp_GetPinProperties ? static_cast<void*>(&pin)
                            : opcode == DispatchOp_GetModuleProperties ? static_cast<void*>(&properties) : nullptr;
            for (ModuleStruct* record : {static_cast<ModuleStruct*>(nullptr), &zeroed, &impostor}) {
                const int32_t answer = real->dispatcher(record, opcode, 0, 0, pointer, 48000.0f);
                if (answer != 0 && problem.empty())
                    problem = format("opcode %d through a %s answers %d", opcode,
                                     record == nullptr ? "null record" : record == &zeroed ? "zeroed record" : "record without the magic",
                                     answer);
            }
        }
        for (ModuleStruct* record : {static_cast<ModuleStruct*>(nullptr), &zeroed, &impostor})
            real->process(record, 0, 16);
        // The zeroed record must still be all zeros and the impostor bytewise equal to its copy
        // after all the calls.
        if (problem.empty() && (!allBytes(&zeroed, sizeof zeroed, 0) || std::memcmp(&impostor, &impostorCopy, sizeof impostor)))
            problem = "a foreign record was written to";
    };
    const Outcome o = sameBits(l, standard(l.d), DriveOptions{}, test,
                               "null, zeroed and magic-less records answer 0 to every opcode and process nothing");
    if (!problem.empty()) return Outcome::fail(problem);
    return o.passed ? o : Outcome::fail("the real instance changed: " + o.detail);
}

Outcome noCallbackCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    Scenario scenario = standard(l.d);
    // The input stops at 9000 and streams again at 20000, giving a module with a null callback a
    // reason to call the host.
    scenario.status(9000, l.d.input, PinStatus_Static);
    scenario.status(20000, l.d.input, PinStatus_Streaming);
    DriveOptions o;
    o.withCallback = false;
    Driven result;
    const Outcome outcome = runOnce(l, scenario, o, result);
    if (!outcome.passed) return outcome;
    const std::string bad = badOutput(result.output);
    if (!bad.empty()) return Outcome::fail(bad);
    return Outcome::pass("opened, processed and closed with a null callback");
}

Outcome clockWrapCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    Scenario scenario = standard(l.d);
    const uint64_t wrapAt = 12345;
    // This one is about the clock passing 2^32 alone, so no event comes near
    // that block; events around the wrap have a check of their own.
    std::vector<RawEvent> kept;
    // Events at sample 0 always stay, since they set the starting state. Of the rest, only those
    // at least 2048 samples from the wrap stay in both runs.
    for (const RawEvent& e : scenario.events)
        if (e.sample == 0 || e.sample + 2048 < wrapAt || e.sample >= wrapAt + 2048) kept.push_back(e);
    scenario.events = kept;
    Scenario wrapped = scenario;
    // The start clock 2^32 - 12345 makes the clock read 0 at session sample 12345; the reference
    // run starts at the scenario's own clock.
    wrapped.startClock = static_cast<uint32_t>(0x100000000ull - wrapAt);
    Driven a, b;
    Outcome o = runOnce(l, scenario, DriveOptions{}, a);
    if (!o.passed) return Outcome::fail("reference run: " + o.detail);
    o = runOnce(l, wrapped, DriveOptions{}, b);
    if (!o.passed) return o;
    const std::string difference = firstDifference(a.output, b.output);
    if (!difference.empty()) return Outcome::fail("output " + difference);
    return Outcome::pass(format("the same bits when the clock passes 2^32 at sample %" PRIu64, wrapAt));
}

// What the host does before a block in the checks around the wrap. Clocks
// are counted from the session's first clock, so that one list of actions
// plays the same far from the wrap and across it.
struct HostAction {
    // Send stamps a status with clock counted from the session's start. JumpAndResume moves the
    // driver's clock forward and then sends Resume.
    enum Kind { Send, JumpAndResume } kind;
    uint64_t before;  // taken before the first block that starts at or after this sample
    uint32_t clock;   // Send: the stamp; JumpAndResume: how far the clock jumps
    int32_t pin = 0;
    int32_t status = 0;
    int32_t value = 0;
};

HostAction sendAt(uint64_t before, uint32_t stamp, int32_t pin, int32_t status, int32_t value = 0) {
    return HostAction{HostAction::Send, before, stamp, pin, status, value};
}

// Plays the scenario once starting at each clock, taking the actions
// before the blocks they name; the two outputs must be the same bits.
Outcome sameFarAndWrapped(const Loaded& l, Scenario scenario, std::vector<HostAction> actions,
                          const DriveOptions& options, uint32_t wrappedStart) {
    // Those taken before the same block go in the order listed.
    std::stable_sort(actions.begin(), actions.end(),
                     [](const HostAction& a, const HostAction& b) { return a.before < b.before; });
    auto play = [&](uint32_t start, Driven& result) {
        scenario.startClock = start;
        size_t next = 0;
        DriveOptions o = options;
        o.beforeBlock = [&](Driver& driver, uint64_t position) {
            // next persists across blocks through the capture, so each action is taken once,
            // before the first block whose position reaches before.
            for (; next < actions.size() && actions[next].before <= position; ++next) {
                const HostAction& a = actions[next];
                if (a.kind == HostAction::JumpAndResume) {
                    driver.jumpClock(a.clock);
                    driver.instance().dispatch(DispatchOp_Resume);
                } else {
                    // start + a.clock is uint32 arithmetic, so across the wrap the stamp wraps
                    // exactly as the clock does.
                    driver.instance().sendStatus(start + a.clock, a.pin, a.status, a.value);
                }
            }
        };
        return runOnce(l, scenario, o, result);
    };
    // Far from the wrap: a quarter of the way round, where no stamp of the
    // session comes within 2^30 samples of it.
    Driven far, wrapped;
    // 0x40000000 is 2^30.
    Outcome o = play(0x40000000u, far);
    if (!o.passed) return Outcome::fail("far from the wrap: " + o.detail);
    o = play(wrappedStart, wrapped);
    if (!o.passed) return Outcome::fail("across the wrap: " + o.detail);
    const std::string difference = firstDifference(far.output, wrapped.output);
    if (!difference.empty()) return Outcome::fail("output " + difference);
    return Outcome::pass();
}

Outcome wrapEventsCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    // Only a list pin with two items or more can show when a change came.
    std::vector<int32_t> pins;
    // A list pin with a single item cannot show a change, so it is left out.
    for (int32_t pin : l.d.lists)
        if (l.d.pins[static_cast<size_t>(pin)].items.size() >= 2) pins.push_back(pin);
    if (pins.empty()) return Outcome::pass("no list pin with two items or more: nothing to place around the wrap");
    auto items = [&](int32_t pin) { return static_cast<int32_t>(l.d.pins[static_cast<size_t>(pin)].items.size()); };
    const Setting setting = defaults(l.d);
    auto startItem = [&](int32_t pin) {
        for (const auto& [p, item] : setting)
            if (p == pin) return item;
        return 0;
    };
    const int32_t first = pins[0];
    // With only one usable list pin, other falls back to first, so the cases still run on that pin
    // alone.
    const int32_t other = pins.size() > 1 ? pins[1] : pins[0];
    // A pin's item k items on from its default.
    auto step = [&](int32_t pin, int32_t k) { return (startItem(pin) + k) % items(pin); };

    struct Case {
        const char* what;
        size_t length;
        uint64_t wrap;  // the session's sample at which the clock reads 0
        DriveOptions options;
        std::vector<HostAction> actions;
    };
    std::vector<Case> cases;
    // Zero-frame calls are added only when the blocks are sliced, that is, when sliceSeed is not
    // 0.
    auto blocks = [](int32_t block, uint64_t sliceSeed = 0) {
        DriveOptions o;
        o.block = block;
        o.sliceSeed = sliceSeed;
        o.zeroFrameCalls = sliceSeed != 0;
        return o;
    };
    // The wrap falls at element 600 of the seventh block of 1024.
    const uint64_t w = 6 * 1024 + 600;
    const uint64_t wrapBlock = 6 * 1024;
    {
        // Each sent just before the block it falls in, alternating pins.
        std::vector<HostAction> a;
        int32_t k = 1;
        for (uint64_t at : {w - 500, w - 64, w - 1, w, w + 1, w + 200, w + 423}) {
            const int32_t pin = k % 2 == 1 ? first : other;
            // at - at % 1024 is the start of the block containing at. All seven stamps, 6244 to
            // 7167, lie in [6144, 7168), so every send happens before the wrap's block, 6144.
            a.push_back(sendAt(at - at % 1024, static_cast<uint32_t>(at), pin, PinStatus_Static, step(pin, k)));
            ++k;
        }
        cases.push_back({"list changes on both sides of 2^32 in one block", 12 * 1024, w, blocks(1024), a});
        cases.push_back({"the same with random slice points and empty calls", 12 * 1024, w, blocks(1024, s.seed + 13), a});
    }
    {
        // Two changes stamped 0xFFFFFFFF and two stamped 0, arriving
        // interleaved; the later arrival of each pair must win, and the
        // change at 0 must show one sample after the one before it.
        const uint32_t last = static_cast<uint32_t>(w - 1), zero = static_cast<uint32_t>(w);
        std::vector<HostAction> a = {
            sendAt(wrapBlock, zero, first, PinStatus_Static, step(first, 1)),
            sendAt(wrapBlock, last, first, PinStatus_Static, step(first, 0)),
            sendAt(wrapBlock, last, first, PinStatus_Static, step(first, 1)),
            sendAt(wrapBlock, zero, first, PinStatus_Static, step(first, 0)),
        };
        if (other != first) {
            a.push_back(sendAt(wrapBlock, zero, other, PinStatus_Static, step(other, 1)));
            a.push_back(sendAt(wrapBlock, last, other, PinStatus_Static, step(other, 1)));
        }
        cases.push_back({"equal stamps at 0xFFFFFFFF and at 0, in their order of arrival", 12 * 1024, w, blocks(1024), a});
    }
    {
        // Queued 16 blocks of 256 ahead, latest first, from both sides.
        const uint64_t sent = w - w % 256 - 16 * 256;
        std::vector<HostAction> a;
        int32_t k = 1;
        for (uint64_t at : {w + 3000, w + 700, w + 5, w, w - 1, w - 5, w - 2000}) {
            const int32_t pin = k % 3 == 0 ? other : first;
            a.push_back(sendAt(sent, static_cast<uint32_t>(at), pin, PinStatus_Static, step(pin, k)));
            ++k;
        }
        cases.push_back({"changes queued blocks ahead of the wrap, out of order", 12 * 1024, w, blocks(256), a});
    }
    {
        // A change on every sample from 3 before the wrap to 3 after it, in
        // blocks of one sample, some sent just in time and some ahead.
        const uint64_t w1 = 1000;
        std::vector<HostAction> a;
        int32_t k = 1;
        // Stamps 997 to 1003 with k from 1: odd k are sent ahead, before the block at 990; even k
        // are sent before their own one-sample block.
        for (uint64_t at = w1 - 3; at <= w1 + 3; ++at, ++k)
            a.push_back(sendAt(k % 2 == 0 ? at : w1 - 10, static_cast<uint32_t>(at), first, PinStatus_Static, step(first, k)));
        cases.push_back({"blocks of one sample through the wrap", 2000, w1, blocks(1), a});
    }
    {
        // The input stops and the host stops calling, as for a sleep; the
        // clock jumps 8192 samples, over 2^32; changes stamped in the jump
        // were left behind and must be due at once after resume.
        const uint64_t p = 4096;
        const uint32_t jump = 8192;
        std::vector<HostAction> a = {
            sendAt(p - 1024, static_cast<uint32_t>(p - 1000), l.d.input, PinStatus_Static),
            sendAt(p, static_cast<uint32_t>(p + 100), first, PinStatus_Static, step(first, 1)),
            sendAt(p, static_cast<uint32_t>(p + 2000), other, PinStatus_Static, step(other, 1)),
            sendAt(p, static_cast<uint32_t>(p + 5000), first, PinStatus_Static, step(first, 2)),
            HostAction{HostAction::JumpAndResume, p, jump},
            sendAt(p, static_cast<uint32_t>(p + jump), l.d.input, PinStatus_Streaming),
            sendAt(p, static_cast<uint32_t>(p + jump + 300), first, PinStatus_Static, step(first, 3)),
        };
        // The clock passes 2^32 halfway through the jump.
        cases.push_back({"resume after a jump over 2^32", 10 * 1024, p + jump / 2, blocks(512), a});
    }
    {
        // The clock jumps to 200 samples before 2^32 while changes are
        // queued on both sides of it: only those left behind are due at
        // once; the ones past the wrap are still ahead.
        const uint64_t p = 4096;
        const uint32_t jump = 4096;
        std::vector<HostAction> a = {
            sendAt(p - 1024, static_cast<uint32_t>(p - 1000), l.d.input, PinStatus_Static),
            sendAt(p, static_cast<uint32_t>(p + 100), first, PinStatus_Static, step(first, 1)),
            sendAt(p, static_cast<uint32_t>(p + jump + 100), other, PinStatus_Static, step(other, 1)),
            sendAt(p, static_cast<uint32_t>(p + jump + 400), first, PinStatus_Static, step(first, 2)),
            sendAt(p, static_cast<uint32_t>(p + jump + 1500), first, PinStatus_Static, step(first, 3)),
            HostAction{HostAction::JumpAndResume, p, jump},
            sendAt(p, static_cast<uint32_t>(p + jump), l.d.input, PinStatus_Streaming),
        };
        cases.push_back({"resume just before 2^32 with changes queued past it", 10 * 1024, p + jump + 200, blocks(512), a});
    }

    std::string firstFailure;
    size_t failures = 0;
    for (const Case& c : cases) {
        // Each case gets busy noise of its own length (seed 14) and the default setting, so any
        // list change shows in the output.
        const Scenario scenario = meterScenario(l.d, 48000.0f, busySignal(c.length, 14), setting, false);
        // For example, wrap 6744 gives wrappedStart 4294960552, and the clock reads 0 at session
        // sample 6744.
        const uint32_t wrappedStart = static_cast<uint32_t>(0x100000000ull - c.wrap);
        const Outcome o = sameFarAndWrapped(l, scenario, c.actions, c.options, wrappedStart);
        if (o.passed) continue;
        // All cases run; failures are counted and only the first is described.
        if (failures++ == 0) firstFailure = std::string(c.what) + ": " + o.detail;
    }
    if (failures != 0)
        return Outcome::fail(format("%zu of %zu sessions give other bits across the wrap; first: ", failures,
                                    cases.size()) +
                             firstFailure);
    return Outcome::pass(
        "changes on both sides of 2^32 in one block and in random slices, equal stamps at 0xFFFFFFFF and 0, "
        "queued ahead out of order, blocks of one sample, resume over it and just before it: the same bits as far "
        "from it");
}

// ---------------------------------------------------------------- the protocol

Outcome idleCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    std::string error;
    std::unique_ptr<Instance> instance = Instance::create(*l.library, error);
    if (!instance) return Outcome::fail(error);
    instance->host.pinCount = static_cast<int32_t>(l.d.pins.size());
    // Clock 100 is the reference for the stamps below: the event at 130 lies beyond the first
    // block, 100 to 119, and inside the second, 120 to 183.
    instance->host.clock = 100;
    if (instance->dispatch(DispatchOp_IsIdle) != 1) return Outcome::fail("a fresh instance is not idle");
    instance->dispatch(DispatchOp_Open);
    std::vector<float> in(64, 0.25f), out(64, 0.0f);
    for (const PinInfo& p : l.d.pins) {
        // Ask this instance's own variables.
        PinProperties props{};
        instance->dispatch(DispatchOp_GetPinProperties, p.index, 0, &props);
        PinInfo own = p;
        own.variable = props.variable;
        if (p.index == l.d.input) Instance::connect(own, in.data());
        if (p.index == l.d.output) Instance::connect(own, out.data());
    }
    instance->sendStatus(130, l.d.input, PinStatus_Streaming);
    // With one event queued, the module must report itself busy.
    if (instance->dispatch(DispatchOp_IsIdle) != 0) return Outcome::fail("idle with an event queued");
    instance->host.blockStart = 100;
    instance->process(0, 20);
    if (instance->dispatch(DispatchOp_IsIdle) != 0) return Outcome::fail("idle with an event due after the block");
    // The second block starts at 120, so the event at 130 falls inside it and must be handled by
    // the end of the call.
    instance->host.clock = instance->host.blockStart = 120;
    instance->process(0, 64);
    if (instance->dispatch(DispatchOp_IsIdle) != 1) return Outcome::fail("not idle once the event was handled");
    return Outcome::pass("1 when empty, 0 with an event queued, 1 once it was handled");
}

Outcome ownRecordCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    // strayCallbacks is read as a difference, so counts left by earlier work do not matter.
    const uint32_t before = strayCallbacks();
    std::string error;
    Scenario scenario = standard(l.d);
    scenario.status(9000, l.d.input, PinStatus_Static);
    scenario.status(20000, l.d.input, PinStatus_Streaming);
    Driver a(*l.library, l.d, scenario, DriveOptions{});
    Driver b(*l.library, l.d, scenario, DriveOptions{});
    if (!a.start(error) || !b.start(error)) return Outcome::fail(error);
    // Both drivers run the same scenario, so a's length ends the lockstep for both; each callback
    // must carry the record of the instance that made it.
    while (!a.done()) {
        a.step();
        b.step();
    }
    const uint32_t strays = strayCallbacks() - before;
    if (strays != 0) return Outcome::fail(format("%" PRIu32 " callbacks carried a record that is not the caller's", strays));
    return Outcome::pass();
}

Outcome streamingSleepCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    Driven result;
    DriveOptions o;
    // Blocks of 64 give the module many chances to request sleep while the input streams.
    o.block = 64;
    const Outcome outcome = runOnce(l, standard(l.d), o, result);
    if (!outcome.passed) return outcome;
    if (result.sleepWhileStreaming != 0)
        return Outcome::fail(format("%" PRIu32 " sleep requests with the input streaming", result.sleepWhileStreaming));
    return Outcome::pass();
}

Outcome sleepResumeCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    std::string error;
    std::unique_ptr<Instance> instance = Instance::create(*l.library, error);
    if (!instance) return Outcome::fail(error);
    std::vector<PinInfo> pins;
    if (!instance->readPins(pins, error)) return Outcome::fail(error);
    const int32_t block = 256;
    HostSide& host = instance->host;
    host.pinCount = static_cast<int32_t>(pins.size());
    host.clock = host.blockStart = 1000;
    instance->dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 48000.0f);
    instance->dispatch(DispatchOp_SetBlockSize, 0, block);
    instance->dispatch(DispatchOp_Open);
    std::vector<float> in(block), out(block), zeros(block, 0.0f), scratch(block);
    for (const PinInfo& p : pins) {
        if (!p.isAudio()) continue;
        // The input and output get their own buffers, other audio inputs get zeros, and other
        // outputs share scratch.
        Instance::connect(p, p.index == l.d.input ? in.data() : p.index == l.d.output ? out.data()
                             : p.isInput() ? zeros.data() : scratch.data());
    }
    const std::vector<float> tone = testSignal(block * 8, 7);
    uint32_t clock = 1000;
    auto processBlock = [&](bool silent) -> std::string {
        host.clock = host.blockStart = clock;
        // The tone is 8 blocks long and (clock % 7) * block reaches at most 6 * 256, so indices
        // stay below 2048.
        for (int32_t i = 0; i < block; ++i) in[static_cast<size_t>(i)] = silent ? 0.0f : tone[static_cast<size_t>(i) + (clock % 7) * block];
        // The output is prefilled with NaN and sleepRequested is cleared, so each call shows both
        // unwritten samples and whether this block requested sleep.
        std::fill(out.begin(), out.end(), NAN);
        host.sleepRequested = false;
        instance->process(0, block);
        clock += block;
        const std::string bad = badOutput(out);
        // A NaN left from the prefill is reported as unwritten before badOutput's more general
        // message.
        if (std::any_of(out.begin(), out.end(), [](float v) { return std::isnan(v); })) return "left samples unwritten";
        return bad;
    };
    instance->sendStatus(clock, l.d.input, PinStatus_Streaming);
    for (int32_t i = 0; i < 4; ++i) {
        const std::string bad = processBlock(false);
        if (!bad.empty()) return Outcome::fail("while streaming: " + bad);
        if (host.sleepRequested) return Outcome::fail("asked to sleep while the input streams");
    }
    instance->sendStatus(clock, l.d.input, PinStatus_Static);
    const uint32_t stopped = clock;
    int32_t blocks = 0;
    // The module gets up to 40 silent blocks, 10240 samples, to request sleep.
    while (!host.sleepRequested && blocks < 40) {
        const std::string bad = processBlock(true);
        if (!bad.empty()) return Outcome::fail("after the input stopped: " + bad);
        ++blocks;
    }
    if (!host.sleepRequested) return Outcome::pass("never asked to sleep (a module may stay awake)");
    const uint32_t asleepAt = clock;
    // Asleep: no process calls, the clock runs on; an event falls due while
    // it sleeps, and the input streams again at the wake-up.
    clock += 96000;
    // This event is stamped 100 samples after the module fell asleep, so it is already overdue at
    // resume and must be handled by the blocks that follow.
    if (!l.d.lists.empty()) instance->sendStatus(asleepAt + 100, l.d.lists.front(), PinStatus_Static, 0);
    instance->sendStatus(clock, l.d.input, PinStatus_Streaming);
    host.clock = host.blockStart = clock;
    instance->dispatch(DispatchOp_Resume);
    for (int32_t i = 0; i < 6; ++i) {
        const std::string bad = processBlock(false);
        if (!bad.empty()) return Outcome::fail("after resume: " + bad);
        if (host.sleepRequested) return Outcome::fail("asked to sleep again with the input streaming");
    }
    if (instance->dispatch(DispatchOp_IsIdle) != 1)
        return Outcome::fail("the event that fell due during the sleep is still queued after resume");
    return Outcome::pass(format("asked after %" PRIu32 " samples of stopped input; woke at the host's clock with every event handled",
                                asleepAt - stopped));
}

// ---------------------------------------------------------------- instances and close

Outcome instancesCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    const std::vector<Setting> settings = allSettings(l.d);
    // Each of the four instances gets its own rate, signal seed and setting (index k * 3 modulo
    // the setting count), and the trailing flag alternates.
    const float rates[] = {48000.0f, 44100.0f, 96000.0f, 22050.0f};
    std::vector<Scenario> scenarios;
    for (size_t k = 0; k < 4; ++k)
        scenarios.push_back(meterScenario(l.d, rates[k], testSignal(kLength, 10 + k),
                                          settings[(k * 3) % settings.size()], k % 2 == 0));
    std::vector<Driven> alone(4);
    for (size_t k = 0; k < 4; ++k) {
        const Outcome o = runOnce(l, scenarios[k], DriveOptions{}, alone[k]);
        if (!o.passed) return Outcome::fail("alone: " + o.detail);
    }
    std::string error;
    std::vector<std::unique_ptr<Driver>> drivers;
    for (size_t k = 0; k < 4; ++k) {
        drivers.push_back(std::make_unique<Driver>(*l.library, l.d, scenarios[k], DriveOptions{}));
        if (!drivers.back()->start(error)) return Outcome::fail(error);
    }
    // All four signals are kLength long, so the first driver's end is every driver's end.
    while (!drivers[0]->done())
        for (auto& d : drivers) d->step();
    for (size_t k = 0; k < 4; ++k) {
        if (!drivers[k]->harm().empty()) return Outcome::fail(format("instance %zu: ", k) + drivers[k]->harm());
        const std::string difference = firstDifference(alone[k].output, drivers[k]->output());
        if (!difference.empty()) return Outcome::fail(format("instance %zu beside three others: ", k) + difference);
    }
    return Outcome::pass("four at once, interleaved block by block, each the same bits as alone");
}

Outcome closeCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    probe::Counts total;
    // Only the calls into the module are counted, never the host's own vectors, so the totals show
    // just what the module allocated and released.
    auto counted = [&](auto&& call) {
        probe::start();
        call();
        const probe::Counts c = probe::stop();
        total.allocations += c.allocations;
        total.releases += c.releases;
    };
    ModuleStruct* record = nullptr;
    HostCallback callback = &rawHostCallback;
    counted([&] { record = l.library->mainEntry()(callback); });
    if (record == nullptr) return Outcome::fail("main returned no record");
    auto dispatch = [&](int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
        int32_t answer = 0;
        counted([&] { answer = record->dispatcher(record, opcode, index, value, pointer, opt); });
        return answer;
    };
    ModuleProperties properties{};
    dispatch(DispatchOp_GetModuleProperties, 0, 0, &properties, 0.0f);
    std::vector<PinProperties> pins(l.d.pins.size());
    for (size_t i = 0; i < pins.size(); ++i) dispatch(DispatchOp_GetPinProperties, static_cast<int32_t>(i), 0, &pins[i], 0.0f);
    dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(DispatchOp_SetBlockSize, 0, 256, nullptr, 0.0f);
    dispatch(DispatchOp_Open, 0, 0, nullptr, 0.0f);
    std::vector<float> in(256, 0.5f), out(256), other(256);
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].dataType != PinDataType_Audio || pins[i].variable == nullptr) continue;
        float* buffer = static_cast<int32_t>(i) == l.d.input ? in.data() : static_cast<int32_t>(i) == l.d.output ? out.data() : other.data();
        // The bytes of the buffer's address are copied into the place the pin's variable points
        // to.
        std::memcpy(pins[i].variable, &buffer, sizeof buffer);
    }
    // Events left queued at close must go with the instance too.
    for (uint32_t stamp : {0u, 100u, 300u, 5000u, 90000u}) {
        Event event{stamp, EventType_PinStatusChange, PinStatus_Streaming, 0,
                    reinterpret_cast<void*>(static_cast<uintptr_t>(l.d.input)), nullptr};
        dispatch(DispatchOp_AddEvent, 0, 0, &event, 0.0f);
    }
    for (int i = 0; i < 4; ++i) counted([&] { record->process(record, 0, 256); });
    const int32_t answer = dispatch(DispatchOp_Close, 0, 0, nullptr, 0.0f);
    // Close must answer 1, and every allocation since main must have been released.
    if (answer != 1) return Outcome::fail(format("close answers %d, not 1", answer));
    if (total.allocations != total.releases)
        return Outcome::fail(format("%" PRIu64 " allocations but %" PRIu64 " releases from main to close",
                                    total.allocations, total.releases));
    return Outcome::pass(format("answers 1; all %" PRIu64 " allocations released, queued events included", total.allocations));
}

Outcome closedStaysQuietCheck(const Settings& s) {
    LOAD_OR_FAIL(l, s);
    const uint32_t before = strayCallbacks();
    std::string error;
    Scenario scenario = standard(l.d);
    scenario.status(9000, l.d.input, PinStatus_Static);
    Driven alone;
    Outcome o = runOnce(l, scenario, DriveOptions{}, alone);
    if (!o.passed) return Outcome::fail("alone: " + o.detail);
    Driver a(*l.library, l.d, scenario, DriveOptions{});
    Driver b(*l.library, l.d, scenario, DriveOptions{});
    if (!a.start(error) || !b.start(error)) return Outcome::fail(error);
    size_t steps = 0;
    while (!b.done()) {
        // a takes five blocks, is finished right after the fifth, and takes no more steps, while b
        // runs to the end beside it.
        if (steps++ < 5) a.step();
        if (steps == 5) a.finish();
        b.step();
    }
    if (strayCallbacks() != before) return Outcome::fail("a closed instance called the host");
    const std::string difference = firstDifference(alone.output, b.output());
    if (!difference.empty()) return Outcome::fail("the other instance changed: " + difference);
    return Outcome::pass("after one instance closed, the other ran on unchanged and nothing called with the closed record");
}

Outcome threadsCheck(const Settings& s) {
    // The count is taken before loading, so threads started by loading the library count too.
    const size_t before = threadCount();
    LOAD_OR_FAIL(l, s);
    Driven result;
    const Outcome o = runOnce(l, standard(l.d), DriveOptions{}, result);
    if (!o.passed) return o;
    const size_t after = threadCount();
    if (after != before) return Outcome::fail(format("%zu threads before, %zu after", before, after));
    return Outcome::pass("none started");
}

Outcome unloadCheck(const Settings& s) {
    const void* base = nullptr;
    {
        // l lives only in this block; leaving it ends the instances and unloads the library before
        // the test below.
        LOAD_OR_FAIL(l, s);
        base = platform::imageBaseOf(reinterpret_cast<const void*>(l.library->mainEntry()));
        Driven result;
        const Outcome o = runOnce(l, standard(l.d), DriveOptions{}, result);
        if (!o.passed) return o;
    }
    if (platform::libraryStillLoaded(s.module, base))
        return Outcome::fail("the library stays loaded after every instance closed and it was unloaded");
    return Outcome::pass("gone after every instance closed and it was unloaded");
}

}  // namespace

std::vector<Check> allChecks(const Settings& settings) {
    // s is copied into every lambda, so each check carries its own settings when it runs later in
    // its child.
    const Settings s = settings;
    std::vector<Check> checks;
    auto add = [&](std::string name, std::function<Outcome()> run, bool gate = false) {
        checks.push_back(Check{std::move(name), std::move(run), gate});
    };
    add("library: loads and exports main", [s] { return libraryCheck(s); }, true);
    add("record: magic, entries, object, the 1, zeros", [s] { return recordCheck(s); }, true);
    add("record: every call of main gives a record of its own", [s] { return freshRecordsCheck(s); });
    add("properties: texts readable and terminated", [s] { return propertiesCheck(s); });
    add("pins: declarations readable, texts terminated, audio in and out", [s] { return pinsCheck(s); }, true);
    add("pins: indices outside the declarations, and asking again", [s] { return pinQueriesCheck(s); });

    for (double rate : {0.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0, 1234.5678})
        add(format("sample rate %.10g", rate), [s, rate] { return sampleRateCheck(s, static_cast<float>(rate)); });

    std::vector<int32_t> blocks = {1, 10, 17, 64, 256, 1024, 1536, 2027, 4096, 16384};
    uint64_t state = s.seed;
    // Three more block sizes from 2 to 6001, drawn from the seed; state goes on to choose the
    // slice block sizes below, so one seed always gives the same list.
    for (int k = 0; k < 3; ++k) blocks.push_back(static_cast<int32_t>(2 + nextRandom(state) % 6000));
    for (int32_t block : blocks) add(format("block size %d", block), [s, block] { return blockSizeCheck(s, block); });
    for (uint64_t k = 0; k < 3; ++k) {
        // Each slice check gets its own seed, s.seed * 31 + k + 1; the first always uses blocks of
        // 1024.
        const uint64_t seed = s.seed * 31 + k + 1;
        const int32_t block = k == 0 ? 1024 : static_cast<int32_t>(64 + nextRandom(state) % 3000);
        add(format("random slice points (blocks of %d, seed %" PRIu64 ")", block, seed),
            [s, seed, block] { return randomSlicesCheck(s, seed, block); });
    }
    add("in-place: input buffer = output buffer", [s] { return inPlaceCheck(s, 0); });
    add("in-place with random slice points", [s] { return inPlaceCheck(s, s.seed + 7); });
    add("every output sample written, none outside the call, input untouched", [s] { return everySampleCheck(s, s.seed + 11); });
    add("finite input: no NaN, infinite or subnormal output", [s] { return finiteOutputCheck(s); });
    add("NaN, infinite and subnormal input: no crash, meter not blinded", [s] { return badSamplesCheck(s); });

    const std::pair<const char*, uint32_t> modes[] = {
        {"flush-to-zero", 0x9F80}, {"denormals-are-zero", 0x1FC0}, {"flush-to-zero and denormals-are-zero", 0x9FC0},
        {"round down", 0x3F80},    {"round up", 0x5F80},           {"round toward zero", 0x7F80},
        {"all exceptions unmasked", 0x0000}};
    for (const auto& [name, mxcsr] : modes)
        add(format("floating-point mode: %s (MXCSR 0x%04" PRIX32 ")", name, mxcsr),
            [s, mxcsr = mxcsr] { return floatModeCheck(s, mxcsr); });

    add("no heap allocation or release inside the process entry", [s] { return allocationCheck(s); });
    add("opcodes outside the table", [s] { return unknownOpcodesCheck(s); });
    add("null pointers", [s] { return nullPointerCheck(s); });
    add("pin-status events for pins outside the table", [s] { return foreignPinEventsCheck(s); });
    add("events of unknown types", [s] { return unknownEventsCheck(s); });
    add("list values outside the items", [s] { return listRangeCheck(s); });
    add("stale stamps", [s] { return staleStampCheck(s); });
    add("sample rates that are no rates", [s] { return badRatesCheck(s); });
    add("announced block sizes that are not the blocks", [s] { return badBlockSizesCheck(s); });
    add("a careless host: block start answered 0, buffers only as long as each call",
        [s] { return carelessHostCheck(s); });
    add("process calls with bad offsets and counts", [s] { return badProcessCallsCheck(s); });
    add("null and foreign records", [s] { return foreignRecordsCheck(s); });
    add("no host callback", [s] { return noCallbackCheck(s); });
    add("the sample clock wraps", [s] { return clockWrapCheck(s); });
    add("events across the clock's wrap", [s] { return wrapEventsCheck(s); });
    add("idle query", [s] { return idleCheck(s); });
    add("callbacks carry the caller's own record", [s] { return ownRecordCheck(s); });
    add("no sleep request while the input streams", [s] { return streamingSleepCheck(s); });
    add("sleep and resume", [s] { return sleepResumeCheck(s); });
    add("several instances at once stay independent", [s] { return instancesCheck(s); });
    add("close answers 1 and leaves nothing allocated", [s] { return closeCheck(s); });
    add("a closed instance stays quiet", [s] { return closedStaysQuietCheck(s); });
    add("no thread left behind", [s] { return threadsCheck(s); });
    add("the library unloads", [s] { return unloadCheck(s); });
    return checks;
}

}  // namespace levelscope::host::validate
