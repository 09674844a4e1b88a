// The protocol between host and module: the idle query, callbacks that name
// the caller's own record, and sleep requests, honoured as a host would.
#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "host/module_host/instance.h"
#include "host/validate/checks/check_helpers.h"
#include "host/validate/checks/themes.h"
#include "support/format.h"

namespace levelscope::host::validate {

namespace {

// Hosts skip instances that say they are idle; one that says so with
// events queued misses them.
void idleQuery(CheckList& checks) {
    checks.add("idle query", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        INSTANCE_OR_FAIL(instance, *l.library);
        instance->host.pinCount = static_cast<int32_t>(l.d.pins.size());
        instance->host.clock = 100;
        if (instance->dispatch(DispatchOp_IsIdle) != 1) return Outcome::fail("a fresh instance is not idle");
        instance->dispatch(DispatchOp_Open);
        std::vector<float> in(64, 0.25f), out(64, 0.0f);
        for (const PinInfo& p : l.d.pins) {
            // Ask this instance's own variables.
            PinProperties own{};
            instance->dispatch(DispatchOp_GetPinProperties, p.index, 0, &own);
            if (p.index == l.d.input) Instance::connect(own.variable, in.data());
            if (p.index == l.d.output) Instance::connect(own.variable, out.data());
        }
        instance->sendStatus(130, l.d.input, PinStatus_Streaming);
        if (instance->dispatch(DispatchOp_IsIdle) != 0) return Outcome::fail("idle with an event queued");
        instance->host.blockStart = 100;
        instance->process(0, 20);
        if (instance->dispatch(DispatchOp_IsIdle) != 0) return Outcome::fail("idle with an event due after the block");
        instance->host.clock = instance->host.blockStart = 120;
        instance->process(0, 64);
        if (instance->dispatch(DispatchOp_IsIdle) != 1) return Outcome::fail("not idle once the event was handled");
        return Outcome::pass("1 when empty, 0 with an event queued, 1 once it was handled");
    });
}

// The host finds the caller of a callback by its record; a module that
// passes another's, or none, is taken for someone else.
void ownRecord(CheckList& checks) {
    checks.add("callbacks carry the caller's own record", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const uint32_t before = strayCallbacks();
        std::string error;
        Scenario scenario = standardScenario(l.d);
        pauseInput(l.d, scenario, 9000, 11000, scenario.input.size());
        Driver a(*l.library, l.d, scenario, DriveOptions{});
        Driver b(*l.library, l.d, scenario, DriveOptions{});
        if (!a.start(error) || !b.start(error)) return Outcome::fail(error);
        while (!a.done()) {
            a.step();
            b.step();
        }
        const uint32_t strays = strayCallbacks() - before;
        if (strays != 0)
            return Outcome::fail(format("%" PRIu32 " callbacks carried a record that is not the caller's", strays));
        return Outcome::pass();
    });
}

// A host that honours a sleep request stops processing; asked while the
// input streams, it would drop audio.
void noSleepWhileStreaming(CheckList& checks) {
    checks.add("no sleep request while the input streams", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        Driven result;
        DriveOptions o;
        o.block = 64;
        const Outcome outcome = runOnce(l, standardScenario(l.d), o, result);
        if (!outcome.passed) return outcome;
        if (result.sleepWhileStreaming != 0)
            return Outcome::fail(
                format("%" PRIu32 " sleep requests with the input streaming", result.sleepWhileStreaming));
        return Outcome::pass();
    });
}

// Hosts stop processing a sleeping instance while the clock runs on; at
// resume it must catch up with the clock and with what fell due.
void sleepAndResume(CheckList& checks) {
    checks.add("sleep and resume", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        INSTANCE_OR_FAIL(instance, *l.library);
        std::string error;
        std::vector<PinInfo> pins;
        if (!instance->readPins(pins, error)) return Outcome::fail(error);
        const int32_t block = 256;
        HostSide& host = instance->host;
        host.clock = host.blockStart = 1000;
        instance->open(48000.0f, block, static_cast<int32_t>(pins.size()));
        std::vector<float> in(block), out(block), zeros(block, 0.0f), scratch(block);
        Instance::connectAudio(pins, l.d.input, l.d.output, AudioBuffers{in.data(), out.data(), zeros.data(), scratch.data()});
        const std::vector<float> tone = testSignal(block * 8, 7);
        uint32_t clock = 1000;
        auto processBlock = [&](bool silent) -> std::string {
            host.clock = host.blockStart = clock;
            for (int32_t i = 0; i < block; ++i)
                in[static_cast<size_t>(i)] = silent ? 0.0f : tone[static_cast<size_t>(i) + (clock % 7) * block];
            std::fill(out.begin(), out.end(), NAN);
            host.sleepRequested = false;
            instance->process(0, block);
            clock += block;
            const std::string bad = badOutput(out);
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
        return Outcome::pass(
            format("asked after %" PRIu32 " samples of stopped input; woke at the host's clock with every event handled",
                   asleepAt - stopped));
    });
}

}  // namespace

void addProtocolChecks(CheckList& checks) {
    idleQuery(checks);
    ownRecord(checks);
    noSleepWhileStreaming(checks);
    sleepAndResume(checks);
}

}  // namespace levelscope::host::validate
