/*
 * Shared helpers for the check themes: loading a library with its description, building scenarios,
 * screening output, and playing once or twice through the driver, which turns the driver's error
 * or reported harm into a failing Outcome.
 */
#include "host/validate/checks/check_helpers.h"

#include <cmath>

#include "support/format.h"

namespace levelscope::host::validate {

Loaded load(const Settings& s) {
    Loaded l;
    l.library = ModuleLibrary::load(s.module, l.error);
    // The description is read only when the library loaded; either failure leaves error non-empty,
    // and that alone makes the Loaded false.
    if (l.library && !describeModule(*l.library, l.d, l.error, ModuleName::Skip))
        l.error = "cannot read the declarations: " + l.error;
    return l;
}

void pauseInput(const ModuleDescription& d, Scenario& s, uint64_t first, uint64_t pause, uint64_t period) {
    // Each stop needs its restart inside the scenario: with first 1000, pause 1500 and period 4000
    // on 30000 samples, the stop at 29000 is dropped because 30500 is past the end.
    for (uint64_t at = first; at + pause < s.input.size(); at += period) {
        s.status(at, d.input, PinStatus_Static);
        s.status(at + pause, d.input, PinStatus_Streaming);
    }
}

std::string describeSetting(const ModuleDescription& d, const Setting& s) {
    std::string out;
    for (const auto& [pin, item] : s) {
        const PinInfo& p = d.pin(pin);
        // item must index the pin's items.
        out += (out.empty() ? "" : ", ") + p.name + "=" + p.items[static_cast<size_t>(item)];
    }
    return out.empty() ? "no list pins" : out;
}

Scenario standardScenario(const ModuleDescription& d, float rate) {
    return meterScenario(d, rate, testSignal(kScenarioLength, 1), defaultSetting(d), true);
}

std::string badOutput(const std::vector<float>& out, size_t from) {
    for (size_t i = from; i < out.size(); ++i) {
        const int kind = std::fpclassify(out[i]);
        // Normal numbers and zeros pass; the first NaN, infinity or subnormal at or after from is
        // reported, e.g. 1e-40f as subnormal.
        if (kind == FP_NORMAL || kind == FP_ZERO) continue;
        return format("sample %zu is %s (%.9g)", i,
                      kind == FP_NAN ? "NaN" : kind == FP_INFINITE ? "infinite" : "subnormal",
                      static_cast<double>(out[i]));
    }
    return "";
}

Outcome runOnce(const Loaded& l, const Scenario& s, const DriveOptions& o, Driven& result) {
    std::string error;
    if (!drive(*l.library, l.d, s, o, result, error)) return Outcome::fail(error);
    // Harm is only looked at once the driver has finished the run without an error.
    if (!result.harm.empty()) return Outcome::fail(result.harm);
    return Outcome::pass();
}

Outcome finiteRun(const Loaded& l, const Scenario& s, const DriveOptions& o, const std::string& passDetail) {
    Driven result;
    const Outcome outcome = runOnce(l, s, o, result);
    if (!outcome.passed) return outcome;
    const std::string bad = badOutput(result.output);
    if (!bad.empty()) return Outcome::fail(bad);
    return Outcome::pass(passDetail);
}

Outcome sameBits(const Loaded& l, const Play& reference, const Play& test, const std::string& passDetail,
                 const std::string& changed) {
    Driven a, b;
    Outcome o = runOnce(l, reference.scenario, reference.options, a);
    // Only a failure of the reference play is prefixed, so the detail tells which play broke; a
    // failure of the test play passes through unchanged.
    if (!o.passed) return Outcome::fail("reference run: " + o.detail);
    o = runOnce(l, test.scenario, test.options, b);
    if (!o.passed) return o;
    const std::string difference = firstDifference(a.output, b.output);
    if (!difference.empty()) return Outcome::fail(changed + difference);
    return Outcome::pass(passDetail);
}

Outcome sameBits(const Loaded& l, const Scenario& s, const DriveOptions& reference, const DriveOptions& test,
                 const std::string& passDetail) {
    return sameBits(l, Play{s, reference}, Play{s, test}, passDetail);
}

int32_t silentHostCallback(ModuleStruct*, int32_t, int32_t, int32_t, void*, float) { return 0; }

bool allBytes(const void* p, size_t n, unsigned char value) {
    const auto* b = static_cast<const unsigned char*>(p);
    // Stops at the first byte that differs; n of 0 gives true.
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

}  // namespace levelscope::host::validate
