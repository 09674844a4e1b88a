// The audio path: every rate and block size a host may use, buffers cut and
// shared, values a meter meets, the floating-point modes a host thread may
// be in, and no heap inside the process entry.
#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdlib>

#include "host/library/allocation_probe.h"
#include "host/validate/checks/check_helpers.h"
#include "host/validate/checks/themes.h"
#include "support/mxcsr.h"
#include "support/format.h"
#include "support/splitmix.h"

namespace levelscope::host::validate {

namespace {

// Every rate a host may run at, from none to 768 kHz, and one that is no
// whole number.
void sampleRates(CheckList& checks) {
    for (double rate : {0.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0, 1234.5678})
        checks.add(format("sample rate %.10g", rate), [rate](const Settings& s) {
            LOAD_OR_FAIL(l, s);
            return finiteRun(l, standardScenario(l.d, static_cast<float>(rate)), DriveOptions{},
                             "every sample written, all finite");
        });
}

// Where the blocks end and where a host cuts them must not change a bit;
// the sizes and slice points share one generator, so that a seed names
// the same checks every time.
void blocksAndSlices(CheckList& checks) {
    SplitMix64 random(checks.settings().seed);
    std::vector<int32_t> blocks = {1, 10, 17, 64, 256, 1024, 1536, 2027, 4096, 16384};
    for (int k = 0; k < 3; ++k) blocks.push_back(static_cast<int32_t>(2 + random.next() % 6000));
    for (int32_t block : blocks)
        checks.add(format("block size %d", block), [block](const Settings& s) {
            LOAD_OR_FAIL(l, s);
            DriveOptions reference, test;
            test.block = block;
            return sameBits(l, standardScenario(l.d), reference, test,
                            "the same bits as blocks of 1024, list changes included");
        });
    for (uint64_t k = 0; k < 3; ++k) {
        const uint64_t seed = checks.settings().seed * 31 + k + 1;
        const int32_t block = k == 0 ? 1024 : static_cast<int32_t>(64 + random.next() % 3000);
        checks.add(format("random slice points (blocks of %d, seed %" PRIu64 ")", block, seed),
                   [seed, block](const Settings& s) {
                       LOAD_OR_FAIL(l, s);
                       DriveOptions reference, test;
                       test.block = block;
                       test.sliceSeed = seed;
                       test.zeroFrameCalls = true;
                       return sameBits(l, standardScenario(l.d), reference, test,
                                       "the same bits as whole blocks of 1024");
                   });
    }
}

// Many hosts process in place, handing the same buffer as input and
// output.
void inPlace(CheckList& checks) {
    const uint64_t sliceSeed = checks.settings().seed + 7;
    for (const auto& [name, seed] : {std::pair{"in-place: input buffer = output buffer", uint64_t{0}},
                                     std::pair{"in-place with random slice points", sliceSeed}})
        checks.add(name, [seed = seed](const Settings& s) {
            LOAD_OR_FAIL(l, s);
            DriveOptions reference, test;
            test.inPlace = true;
            test.sliceSeed = seed;
            return sameBits(l, standardScenario(l.d), reference, test, "the same bits as separate buffers");
        });
}

// A sample left unwritten is whatever the buffer held; one written past
// the call is another's audio.
void everySample(CheckList& checks) {
    const uint64_t seed = checks.settings().seed + 11;
    checks.add("every output sample written, none outside the call, input untouched", [seed](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const std::vector<Setting> settings = allSettings(l.d);
        for (const Setting& setting : settings) {
            DriveOptions o;
            o.block = 256;
            o.sliceSeed = seed;
            Driven result;
            const Outcome outcome = runOnce(
                l, meterScenario(l.d, 48000.0f, testSignal(kScenarioLength, 2), setting, false), o, result);
            if (!outcome.passed) return Outcome::fail(describeSetting(l.d, setting) + ": " + outcome.detail);
        }
        return Outcome::pass(format("all %zu settings, random slices of blocks of 256", settings.size()));
    });
}

// A loud burst, then silence long enough for the slowest release to end,
// at a rate low enough to keep it short.
std::vector<float> decaySignal() {
    std::vector<float> signal = testSignal(20000, 3);
    for (int i = 0; i < 2000; ++i) signal.push_back((i / 5) % 2 == 0 ? 1.0f : -1.0f);
    signal.resize(signal.size() + 130000, 0.0f);
    return signal;
}

// NaN, infinities and subnormals downstream poison or slow every module
// that reads the meter.
void finiteOutput(CheckList& checks) {
    checks.add("finite input: no NaN, infinite or subnormal output", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const std::vector<Setting> settings = allSettings(l.d);
        const std::vector<float> decay = decaySignal();
        for (float rate : {1000.0f, 48000.0f}) {
            for (const Setting& setting : settings) {
                const Outcome outcome = finiteRun(l, meterScenario(l.d, rate, decay, setting, false), DriveOptions{}, "");
                if (!outcome.passed)
                    return Outcome::fail(describeSetting(l.d, setting) + format(" at %g Hz: ", static_cast<double>(rate)) +
                                         outcome.detail);
            }
        }
        return Outcome::pass(format("all %zu settings, through tiny inputs and a full decay to silence", settings.size()));
    });
}

// One bad sample from upstream must not blind the meter for good.
void badSamples(CheckList& checks) {
    checks.add("NaN, infinite and subnormal input: no crash, meter not blinded", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        // A steady tone with bad samples in its first part; by the end the
        // meter must read what it reads without them.
        const float rate = 8000.0f;
        std::vector<float> clean(80000);
        for (size_t i = 0; i < clean.size(); ++i)
            clean[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / rate));
        std::vector<float> dirty = clean;
        const float bad[] = {NAN, -NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, 1e-45f, -1e-40f, -0.0f};
        size_t at = 500;
        for (float v : bad) {
            dirty[at] = v;
            at += 700;
        }
        for (size_t i = 0; i < 32; ++i) dirty[at + i] = NAN;  // a run of them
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
            for (size_t i = 0; i < settled; ++i)
                if (!std::isfinite(b.output[i])) ++transient;
            for (size_t i = settled; i < clean.size(); ++i) {
                const double expected = a.output[i], actual = b.output[i];
                if (!(std::fabs(expected - actual) <= 1e-3 * std::max(1.0, std::fabs(expected))))
                    return Outcome::fail(where + format("blinded: %.6g s after the last bad sample it reads %.9g, not %.9g",
                                                        static_cast<double>(i - at) / rate, actual, expected));
            }
        }
        return Outcome::pass(format("NaN, infinities, FLT_MAX and subnormals; reads true again afterwards in all %zu settings%s",
                                    settings.size(),
                                    transient == 0 ? ", no output ever non-finite"
                                                   : format(" (%zu outputs non-finite on the way)", transient).c_str()));
    });
}

// A host thread may have left any floating-point mode set; the meter
// must give the same bits under each and leave the mode as it found it.
void floatModes(CheckList& checks) {
    using namespace mxcsr;
    const std::pair<const char*, uint32_t> modes[] = {
        {"flush-to-zero", kDefault | kFlushToZero},
        {"denormals-are-zero", kDefault | kDenormalsAreZero},
        {"flush-to-zero and denormals-are-zero", kDefault | kFlushToZero | kDenormalsAreZero},
        {"round down", kDefault | kRoundDown},
        {"round up", kDefault | kRoundUp},
        {"round toward zero", kDefault | kRoundTowardZero},
        {"all exceptions unmasked", kDefault & ~kExceptionMasks},
    };
    for (const auto& [name, mode] : modes)
        checks.add(format("floating-point mode: %s (MXCSR 0x%04" PRIX32 ")", name, mode), [mode = mode](const Settings& s) {
            LOAD_OR_FAIL(l, s);
            std::vector<float> signal = testSignal(kScenarioLength, 4);
            const std::vector<float> decay = decaySignal();
            signal.insert(signal.end(), decay.end() - 30000, decay.end());
            DriveOptions reference, test;
            test.setMxcsr = true;
            test.mxcsr = mode;
            const std::vector<Setting> settings = allSettings(l.d);
            for (const Setting& setting : settings) {
                Scenario scenario = meterScenario(l.d, 48000.0f, signal, setting, true);
                const Outcome o = sameBits(l, scenario, reference, test, "");
                if (!o.passed) return Outcome::fail(describeSetting(l.d, setting) + ": " + o.detail);
            }
            return Outcome::pass(
                format("the same bits as the default mode in all %zu settings; MXCSR given back", settings.size()));
        });
}

// The heap can block on a lock inside the audio thread.
void noHeap(CheckList& checks) {
    checks.add("no heap allocation or release inside the process entry", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        // The counter itself must see a plain malloc and free first.
        probe::start();
        void* volatile block = std::malloc(24);
        std::free(block);
        const probe::Counts self = probe::stop();
        if (!probe::wired() || self.allocations != 1 || self.releases != 1)
            return Outcome::fail("the allocation counter of this host does not work here");

        Scenario scenario = standardScenario(l.d);
        // Sleep requests and their countdowns are part of it.
        pauseInput(l.d, scenario, 4000, 3000, 9000);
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
    });
}

}  // namespace

void addSignalChecks(CheckList& checks) {
    sampleRates(checks);
    blocksAndSlices(checks);
    inPlace(checks);
    everySample(checks);
    finiteOutput(checks);
    badSamples(checks);
    floatModes(checks);
    noHeap(checks);
}

}  // namespace levelscope::host::validate
