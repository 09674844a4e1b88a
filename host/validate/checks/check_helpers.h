// What the checks of every theme share: loading the library afresh with its
// declarations, the standard scenario, one run or two compared bit for bit,
// and the tests a run's output must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/library/module_library.h"
#include "host/module_host/instance.h"
#include "host/module_host/module_description.h"
#include "host/validate/check.h"
#include "host/validate/driver.h"
#include "host/validate/scenario.h"
#include "levelscope/module_abi.h"

namespace levelscope::host::validate {

// The library as a check loads it, with what it declares.
struct Loaded {
    std::unique_ptr<ModuleLibrary> library;
    ModuleDescription d;
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

Loaded load(const Settings& s);

#define LOAD_OR_FAIL(name, settings) \
    Loaded name = load(settings);    \
    if (!name) return Outcome::fail(name.error)

// The library alone, for the checks of what comes before its declarations.
#define LIBRARY_OR_FAIL(name, settings)                                                      \
    std::string name##Error;                                                                 \
    const std::unique_ptr<ModuleLibrary> name = ModuleLibrary::load((settings).module, name##Error); \
    if (!name) return Outcome::fail(name##Error)

// A fresh instance of a loaded library, answered by the host callback.
#define INSTANCE_OR_FAIL(name, library)                                         \
    std::string name##Error;                                                    \
    const std::unique_ptr<Instance> name = Instance::create(library, name##Error); \
    if (!name) return Outcome::fail(name##Error)

// The input stops at first and streams again pause samples later, and so
// on every period samples while the scenario lasts: a stopped input makes
// a module count down to sleep, and look at its block size.
void pauseInput(const ModuleDescription& d, Scenario& s, uint64_t first, uint64_t pause, uint64_t period);

// "Ballistics=PPM, Output Type=dB", to say which setting failed.
std::string describeSetting(const ModuleDescription& d, const Setting& s);

// Samples in the scenarios most checks play: several blocks of every
// size the checks use, and room for list changes of every pin.
constexpr size_t kScenarioLength = 30000;

// The test signal at rate with every list pin stepping through its items
// from the default setting on.
Scenario standardScenario(const ModuleDescription& d, float rate = 48000.0f);

// For finite input: the first output that is NaN, infinite or subnormal,
// described, or empty.
std::string badOutput(const std::vector<float>& out, size_t from = 0);

// Plays s once; fails with the driver's reason or the first harm it saw.
Outcome runOnce(const Loaded& l, const Scenario& s, const DriveOptions& o, Driven& result);

// Plays s once and passes with passDetail when every sample was written
// and is finite.
Outcome finiteRun(const Loaded& l, const Scenario& s, const DriveOptions& o, const std::string& passDetail);

// One way of playing a scenario.
struct Play {
    const Scenario& scenario;
    DriveOptions options;
};

// The test play must give the same bits as the reference play. A
// difference fails with changed before its description.
Outcome sameBits(const Loaded& l, const Play& reference, const Play& test, const std::string& passDetail,
                 const std::string& changed = "output ");

// The same scenario two ways.
Outcome sameBits(const Loaded& l, const Scenario& s, const DriveOptions& reference, const DriveOptions& test,
                 const std::string& passDetail);

// A host callback that answers 0 to everything, for records made without
// an Instance.
int32_t silentHostCallback(ModuleStruct*, int32_t, int32_t, int32_t, void*, float);

// Whether all n bytes at p hold value: a record the module must not write
// to, or the bytes past one it may fill.
bool allBytes(const void* p, size_t n, unsigned char value);

// A record as hosts hand it in, with room after it that is none of the
// module's: a module that writes past the record shows there.
template <class Record>
struct PaddedRecord {
    static constexpr unsigned char kPadding = 0xA5;
    Record record;
    unsigned char after[64];

    PaddedRecord() {
        std::memset(&record, 0, sizeof record);
        std::memset(after, kPadding, sizeof after);
    }
    bool writtenPast() const { return !allBytes(after, sizeof after, kPadding); }
};

}  // namespace levelscope::host::validate
