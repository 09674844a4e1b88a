// Instances side by side and their end: independent state, close releasing
// everything, nothing calling back after close, no thread left, and a
// library that unloads.
#include <cinttypes>

#include "host/library/allocation_probe.h"
#include "host/library/module_entry.h"
#include "host/library/platform.h"
#include "host/module_host/instance.h"
#include "host/validate/checks/check_helpers.h"
#include "host/validate/checks/themes.h"
#include "support/format.h"

namespace levelscope::host::validate {

namespace {

// Hosts run many instances side by side, block by block; any state
// shared between them shows as one changing another's output.
void independentInstances(CheckList& checks) {
    checks.add("several instances at once stay independent", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const std::vector<Setting> settings = allSettings(l.d);
        const float rates[] = {48000.0f, 44100.0f, 96000.0f, 22050.0f};
        std::vector<Scenario> scenarios;
        for (size_t k = 0; k < 4; ++k)
            scenarios.push_back(meterScenario(l.d, rates[k], testSignal(kScenarioLength, 10 + k),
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
        while (!drivers[0]->done())
            for (auto& d : drivers) d->step();
        for (size_t k = 0; k < 4; ++k) {
            if (!drivers[k]->harm().empty()) return Outcome::fail(format("instance %zu: ", k) + drivers[k]->harm());
            const std::string difference = firstDifference(alone[k].output, drivers[k]->output());
            if (!difference.empty()) return Outcome::fail(format("instance %zu beside three others: ", k) + difference);
        }
        return Outcome::pass("four at once, interleaved block by block, each the same bits as alone");
    });
}

// Hosts open and close instances for as long as they run; whatever an
// instance keeps after close is lost for good.
void closeReleases(CheckList& checks) {
    checks.add("close answers 1 and leaves nothing allocated", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        // Counted from main to close, the host's own calls included: here
        // the host makes none between them.
        probe::Counts total;
        auto counted = [&](auto&& call) {
            probe::start();
            call();
            total += probe::stop();
        };
        ModuleStruct* record = nullptr;
        HostCallback callback = &silentHostCallback;
        counted([&] {
            const InEntry in(ModuleEntry::Main);
            record = l.library->mainEntry()(callback);
        });
        if (record == nullptr) return Outcome::fail("main returned no record");
        auto dispatch = [&](int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
            int32_t answer = 0;
            counted([&] {
                const InEntry in(ModuleEntry::Dispatcher, opcode);
                answer = record->dispatcher(record, opcode, index, value, pointer, opt);
            });
            return answer;
        };
        ModuleProperties properties{};
        dispatch(DispatchOp_GetModuleProperties, 0, 0, &properties, 0.0f);
        std::vector<PinProperties> pins(l.d.pins.size());
        for (size_t i = 0; i < pins.size(); ++i)
            dispatch(DispatchOp_GetPinProperties, static_cast<int32_t>(i), 0, &pins[i], 0.0f);
        dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch(DispatchOp_SetBlockSize, 0, 256, nullptr, 0.0f);
        dispatch(DispatchOp_Open, 0, 0, nullptr, 0.0f);
        std::vector<float> in(256, 0.5f), out(256), other(256);
        for (size_t i = 0; i < pins.size(); ++i) {
            if (pins[i].dataType != PinDataType_Audio) continue;
            const int32_t index = static_cast<int32_t>(i);
            Instance::connect(pins[i].variable,
                              index == l.d.input ? in.data() : index == l.d.output ? out.data() : other.data());
        }
        // Events left queued at close must go with the instance too.
        for (uint32_t stamp : {0u, 100u, 300u, 5000u, 90000u}) {
            Event event{stamp, EventType_PinStatusChange, PinStatus_Streaming, 0,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(l.d.input)), nullptr};
            dispatch(DispatchOp_AddEvent, 0, 0, &event, 0.0f);
        }
        for (int i = 0; i < 4; ++i)
            counted([&] {
                const InEntry in(ModuleEntry::Process);
                record->process(record, 0, 256);
            });
        const int32_t answer = dispatch(DispatchOp_Close, 0, 0, nullptr, 0.0f);
        if (answer != 1) return Outcome::fail(format("close answers %d, not 1", answer));
        if (total.allocations != total.releases)
            return Outcome::fail(format("%" PRIu64 " allocations but %" PRIu64 " releases from main to close",
                                        total.allocations, total.releases));
        return Outcome::pass(
            format("answers 1; all %" PRIu64 " allocations released, queued events included", total.allocations));
    });
}

// After close the host forgets the record; a callback with it afterwards
// reaches memory the host has given to something else.
void closedStaysQuiet(CheckList& checks) {
    checks.add("a closed instance stays quiet", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const uint32_t before = strayCallbacks();
        std::string error;
        Scenario scenario = standardScenario(l.d);
        scenario.status(9000, l.d.input, PinStatus_Static);
        Driven alone;
        Outcome o = runOnce(l, scenario, DriveOptions{}, alone);
        if (!o.passed) return Outcome::fail("alone: " + o.detail);
        Driver a(*l.library, l.d, scenario, DriveOptions{});
        Driver b(*l.library, l.d, scenario, DriveOptions{});
        if (!a.start(error) || !b.start(error)) return Outcome::fail(error);
        size_t steps = 0;
        while (!b.done()) {
            if (steps++ < 5) a.step();
            if (steps == 5) a.finish();
            b.step();
        }
        if (strayCallbacks() != before) return Outcome::fail("a closed instance called the host");
        const std::string difference = firstDifference(alone.output, b.output());
        if (!difference.empty()) return Outcome::fail("the other instance changed: " + difference);
        return Outcome::pass(
            "after one instance closed, the other ran on unchanged and nothing called with the closed record");
    });
}

// A thread the module starts outlives its instances and keeps the library
// from being unloaded safely.
void noThreadLeft(CheckList& checks) {
    checks.add("no thread left behind", [](const Settings& s) {
        const size_t before = platform::threadCount();
        LOAD_OR_FAIL(l, s);
        Driven result;
        const Outcome o = runOnce(l, standardScenario(l.d), DriveOptions{}, result);
        if (!o.passed) return o;
        const size_t after = platform::threadCount();
        if (after != before) return Outcome::fail(format("%zu threads before, %zu after", before, after));
        return Outcome::pass("none started");
    });
}

// Hosts unload a library once its last instance is closed; one that
// pins itself in the process stays until the host exits.
void unloads(CheckList& checks) {
    checks.add("the library unloads", [](const Settings& s) {
        const void* base = nullptr;
        {
            LOAD_OR_FAIL(l, s);
            base = platform::imageBaseOf(reinterpret_cast<const void*>(l.library->mainEntry()));
            Driven result;
            const Outcome o = runOnce(l, standardScenario(l.d), DriveOptions{}, result);
            if (!o.passed) return o;
        }
        if (platform::libraryStillLoaded(s.module, base))
            return Outcome::fail("the library stays loaded after every instance closed and it was unloaded");
        return Outcome::pass("gone after every instance closed and it was unloaded");
    });
}

}  // namespace

void addInstanceChecks(CheckList& checks) {
    independentInstances(checks);
    closeReleases(checks);
    closedStaysQuiet(checks);
    noThreadLeft(checks);
    unloads(checks);
}

}  // namespace levelscope::host::validate
