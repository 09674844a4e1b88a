// What a careless or hostile host sends: opcodes outside the table, null
// pointers, events for pins and of types that do not exist, values outside
// the lists, stale stamps, rates and block sizes that are none, process
// arguments out of range, careless block starts and short buffers, records
// that are not the module's, and no callback. None of it may crash the
// module or change what the real instance puts out.
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

#include "host/library/module_entry.h"
#include "host/validate/checks/careless_host.h"
#include "host/validate/checks/check_helpers.h"
#include "host/validate/checks/themes.h"
#include "support/format.h"

namespace levelscope::host::validate {

namespace {

// Keeps the first problem: the later ones mostly follow from it.
void note(std::string& problem, bool happened, const std::string& what) {
    if (happened && problem.empty()) problem = what;
}

// Bit for bit: the guarded buffers hold NaN sentinels, which never equal
// themselves as floats.
bool sameBytes(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Calls a hostile host makes before a block (given the block's first
// sample), noting in problem what an answer or a write gave away.
using HostileCalls = std::function<void(Driver&, uint64_t position, std::string& problem)>;

// The skeleton of the checks that make hostile calls between the blocks of
// the standard scenario: what the calls showed at once fails the check
// first, and otherwise the output must be the same bits as without them
// (changed starts the failure).
Outcome withHostileCalls(const Loaded& l, const HostileCalls& calls, const std::string& passDetail,
                         const std::string& changed) {
    std::string problem;
    DriveOptions test;
    test.beforeBlock = [&](Driver& driver, uint64_t position) { calls(driver, position, problem); };
    const Outcome o = sameBits(l, standardScenario(l.d), DriveOptions{}, test, passDetail);
    if (!problem.empty()) return Outcome::fail(problem);
    return o.passed ? o : Outcome::fail(changed + o.detail);
}

// The standard scenario with events a module must ignore added to it: the
// output must be the same bits as without them.
Outcome withIgnoredEvents(const Loaded& l, const std::vector<RawEvent>& events, const std::string& passDetail) {
    const Scenario scenario = standardScenario(l.d);
    Scenario test = scenario;
    for (const RawEvent& e : events) test.add(e);
    return sameBits(l, Play{scenario, {}}, Play{test, {}}, passDetail, "they changed the output: ");
}

// Hosts probe opcodes of later versions of the format; a module that
// answers them or writes through their pointer corrupts the host.
void unknownOpcodes(CheckList& checks) {
    checks.add("opcodes outside the table", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const int32_t past = DispatchOp_Count;
        const HostileCalls calls = [past](Driver& driver, uint64_t position, std::string& problem) {
            if (position % 4096 != 0) return;
            // Just past the table, far past it, and the extremes.
            for (int32_t opcode : {-1, past, past + 1, past + 2, past + 3, 100, 0xFFFF, INT_MAX, INT_MIN}) {
                unsigned char guard[256];
                std::memset(guard, 0x5A, sizeof guard);
                const int32_t answer = driver.instance().dispatch(opcode, 1, 1, guard, 1.0f);
                note(problem, answer != 0, format("opcode %d answers %d", opcode, answer));
                note(problem, !allBytes(guard, sizeof guard, 0x5A), format("opcode %d wrote through its pointer", opcode));
            }
        };
        return withHostileCalls(l, calls, format("opcodes -1, %d-%d, 100 and the extremes answer 0", past, past + 3),
                                "they changed something: ");
    });
}

// A host with nothing to hand in passes null; the queries that fill a
// record must then say they filled nothing.
void nullPointers(CheckList& checks) {
    checks.add("null pointers", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const int32_t pins = static_cast<int32_t>(l.d.pins.size());
        const HostileCalls calls = [pins](Driver& driver, uint64_t position, std::string& problem) {
            if (position % 8192 != 0) return;
            Instance& instance = driver.instance();
            for (int32_t opcode : {DispatchOp_OptionalQuery4, DispatchOp_OptionalQuery5, DispatchOp_AddEvent,
                                   DispatchOp_GetModuleProperties})
                instance.dispatch(opcode, 0, 0, nullptr);
            for (int32_t index = -1; index <= pins; ++index)
                note(problem, instance.dispatch(DispatchOp_GetPinProperties, index, 0, nullptr) != 0,
                     format("opcode %d for pin %d with no record answers as if it had filled one",
                            DispatchOp_GetPinProperties, index));
            note(problem, instance.dispatch(DispatchOp_GetModuleProperties, 0, 0, nullptr) != 0,
                 format("opcode %d with no record answers as if it had filled one", DispatchOp_GetModuleProperties));
        };
        return withHostileCalls(l, calls,
                                format("opcodes %d-%d and %d with null pointers", DispatchOp_OptionalQuery4,
                                       DispatchOp_AddEvent, DispatchOp_GetModuleProperties),
                                "they changed something: ");
    });
}

// Hosts route events by pin index without knowing the module's table; an
// index past it must not reach into the module's memory.
void foreignPinEvents(CheckList& checks) {
    checks.add("pin-status events for pins outside the table", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const uintptr_t n = l.d.pins.size();
        std::vector<RawEvent> events;
        uint64_t at = 0;
        for (uintptr_t pin : {n, n + 1, uintptr_t{1000}, uintptr_t{65535}, uintptr_t{65536}, uintptr_t{0x80000000u},
                              UINTPTR_MAX, UINTPTR_MAX / 2})
            for (int32_t status : {PinStatus_Static, PinStatus_Streaming, PinStatus_OneShot}) {
                events.push_back(RawEvent{at, EventType_PinStatusChange, status, 1, pin});
                at += 997;
            }
        return withIgnoredEvents(
            l, events, format("pins %zu and beyond, up to the largest pointer, change nothing", l.d.pins.size()));
    });
}

// Event types from other modules or later versions arrive in the same
// queue; only the ones the module knows may do anything.
void unknownEvents(CheckList& checks) {
    checks.add("events of unknown types", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        // A host's deferred-call event points at bytes no module should call
        // through; a module that does will crash right here.
        static unsigned char junk[256];
        std::memset(junk, 0xA5, sizeof junk);
        std::vector<RawEvent> events;
        uint64_t at = 0;
        for (int32_t type : {1, 4, 99, -1, INT_MAX, INT_MIN, static_cast<int32_t>(EventType_DeferredCall)}) {
            events.push_back(RawEvent{at, type, 7, 65538, reinterpret_cast<uintptr_t>(junk)});
            events.push_back(RawEvent{at + 1, type, 0, 0, 0});
            at += 1499;
        }
        return withIgnoredEvents(l, events, "types 1, 4, 99, the extremes and a deferred call from the host change nothing");
    });
}

// A patch saved with a longer list, or a host that never checked, sends
// items the list does not have.
void listRange(CheckList& checks) {
    checks.add("list values outside the items", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        Scenario scenario = meterScenario(l.d, 48000.0f, testSignal(kScenarioLength, 5), defaultSetting(l.d), false);
        uint64_t at = 100;
        for (int32_t pin : l.d.lists) {
            const int32_t count = static_cast<int32_t>(l.d.pin(pin).items.size());
            for (int32_t value : {-1, count, count + 1, 32767, -32768, 65536 + count, INT_MAX, INT_MIN}) {
                scenario.status(at, pin, PinStatus_Static, value);
                at += 1100;
            }
        }
        return finiteRun(l, scenario, DriveOptions{},
                         "-1, the item count, 16-bit and 32-bit extremes: every sample written and finite");
    });
}

// An event can arrive stamped for a block already processed (a slow GUI
// thread, a host that queues late); it is due at once, not 2^32 samples on.
void staleStamps(CheckList& checks) {
    checks.add("stale stamps", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        Scenario scenario = meterScenario(l.d, 48000.0f, testSignal(kScenarioLength, 6), defaultSetting(l.d), false);
        scenario.startClock = 5000000;
        std::vector<int32_t> pins = l.d.lists;
        pins.push_back(l.d.input);
        DriveOptions o;
        o.beforeBlock = [&](Driver& driver, uint64_t position) {
            if (position == 0 || position % 3072 != 0) return;
            const uint32_t clock = driver.instance().host.clock;
            int32_t k = static_cast<int32_t>(position / 3072);
            for (uint32_t behind : {1u, 1000u, 1u << 20, 0x7FFFFFFFu}) {
                const int32_t pin = pins[static_cast<size_t>(k++) % pins.size()];
                const int32_t value = pin == l.d.input ? 0 : k % 2;
                const int32_t status = pin == l.d.input ? PinStatus_Streaming : PinStatus_Static;
                driver.instance().sendStatus(clock - behind, pin, status, value);
            }
        };
        return finiteRun(l, scenario, o, "stamps 1, 1000, 2^20 and 2^31-1 samples behind: every sample written and finite");
    });
}

// Hosts announce whatever their audio device reports, including nothing
// usable while a device is being switched.
void badRates(CheckList& checks) {
    checks.add("sample rates that are no rates", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const float rates[] = {NAN, INFINITY, -INFINITY, -1.0f, -0.0f, -48000.0f, 1e-30f, 1e30f, FLT_MAX, FLT_TRUE_MIN};
        DriveOptions o;
        o.beforeBlock = [&](Driver& driver, uint64_t position) {
            const size_t k = static_cast<size_t>(position / 1024);
            if (k % 2 == 1) driver.instance().dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, rates[(k / 2) % 10]);
            if (k % 2 == 0) driver.instance().dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 48000.0f);
        };
        return finiteRun(l, standardScenario(l.d), o,
                         "NaN, infinities, negatives, -0 and the extremes: every sample written and finite");
    });
}

// The announced block size is a promise hosts break: the blocks that
// come may be larger, smaller or have been announced as nothing.
void badBlockSizes(CheckList& checks) {
    checks.add("announced block sizes that are not the blocks", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        for (int32_t announced : {0, -1, INT_MIN, INT_MAX, 1}) {
            Scenario scenario = standardScenario(l.d);
            pauseInput(l.d, scenario, 3000, 2000, 7000);
            DriveOptions o;
            o.announcedBlock = announced;
            const Outcome outcome = finiteRun(l, scenario, o, "");
            if (!outcome.passed) return Outcome::fail(format("announced %d: ", announced) + outcome.detail);
        }
        return Outcome::pass("announced 0, -1, the extremes and 1 with blocks of 1024: every sample written and finite");
    });
}

// Some hosts answer 0 to the block-start query whatever the clock, and hand
// in buffers only as long as each call; a module that trusts the announced
// block size instead reads or writes memory the host never gave it.
void carelessHost(CheckList& checks) {
    checks.add("a careless host: block start answered 0, buffers only as long as each call", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        size_t total = 0;
        for (const CarelessCall& c : carelessCalls()) total += static_cast<size_t>(c.frames);
        const std::vector<float> signal = busySignal(total, 15);
        for (const auto& [announced, openClock] : {std::pair{1024, 0u}, {1024, 100u}, {1 << 20, 500000u}}) {
            const Outcome o = playCarelessly(l, announced, openClock, signal,
                                             format("announced %d, clock %" PRIu32 " at open: ", announced, openClock));
            if (!o.passed) return o;
        }
        return Outcome::pass(
            "block sizes of 1024 and 2^20 announced, block start answered 0, buffers of just each call's samples "
            "between inaccessible pages: nothing touched outside them");
    });
}

// Process arguments come straight from a host's own arithmetic; an
// offset or count out of range must not become a write out of range.
void badProcessCalls(CheckList& checks) {
    checks.add("process calls with bad offsets and counts", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const HostileCalls calls = [](Driver& driver, uint64_t position, std::string& problem) {
            if (position == 0) return;
            const std::vector<float> inputBefore = driver.inputArea(), outputBefore = driver.outputArea();
            for (const auto& [offset, frames] : {std::pair{-1, 16}, {0, -1}, {-100, -100}, {INT_MIN, 10},
                                                 {10, INT_MIN}, {INT_MAX, 1}, {INT_MAX - 5, 10}, {1, INT_MAX}}) {
                driver.instance().process(offset, frames);
                note(problem, !sameBytes(inputBefore, driver.inputArea()) || !sameBytes(outputBefore, driver.outputArea()),
                     format("process(%d, %d) wrote into the buffers", offset, frames));
            }
        };
        return withHostileCalls(l, calls,
                                "negative offsets and counts, and ends past 2^31, touch nothing and move no clock",
                                "they changed the output: ");
    });
}

// A host holding several modules may call one module's entries with
// another's record, or with none.
void foreignRecords(CheckList& checks) {
    checks.add("null and foreign records", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        const HostileCalls calls = [](Driver& driver, uint64_t position, std::string& problem) {
            if (position % 8192 != 0) return;
            ModuleStruct* real = driver.instance().record();
            ModuleStruct zeroed;
            std::memset(&zeroed, 0, sizeof zeroed);
            ModuleStruct impostor = *real;
            impostor.magic = 0x12345678;
            const ModuleStruct impostorCopy = impostor;
            const std::pair<ModuleStruct*, const char*> records[] = {
                {nullptr, "null record"}, {&zeroed, "zeroed record"}, {&impostor, "record without the magic"}};
            for (int32_t opcode = DispatchOp_Open; opcode <= DispatchOp_IsIdle; ++opcode) {
                PinProperties pin{};
                ModuleProperties properties{};
                void* pointer = opcode == DispatchOp_GetPinProperties       ? static_cast<void*>(&pin)
                                : opcode == DispatchOp_GetModuleProperties ? static_cast<void*>(&properties)
                                                                           : nullptr;
                for (const auto& [record, what] : records) {
                    const InEntry in(ModuleEntry::Dispatcher, opcode);
                    const int32_t answer = real->dispatcher(record, opcode, 0, 0, pointer, 48000.0f);
                    note(problem, answer != 0, format("opcode %d through a %s answers %d", opcode, what, answer));
                }
            }
            for (const auto& record : records) {
                const InEntry in(ModuleEntry::Process);
                real->process(record.first, 0, 16);
            }
            note(problem,
                 !allBytes(&zeroed, sizeof zeroed, 0) || std::memcmp(&impostor, &impostorCopy, sizeof impostor) != 0,
                 "a foreign record was written to");
        };
        return withHostileCalls(l, calls,
                                "null, zeroed and magic-less records answer 0 to every opcode and process nothing",
                                "the real instance changed: ");
    });
}

// Some hosts load a module to list what it declares and never give it a
// callback.
void noCallback(CheckList& checks) {
    checks.add("no host callback", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        Scenario scenario = standardScenario(l.d);
        pauseInput(l.d, scenario, 9000, 11000, scenario.input.size());
        DriveOptions o;
        o.withCallback = false;
        return finiteRun(l, scenario, o, "opened, processed and closed with a null callback");
    });
}

}  // namespace

void addHostileCallChecks(CheckList& checks) {
    unknownOpcodes(checks);
    nullPointers(checks);
    foreignPinEvents(checks);
    unknownEvents(checks);
    listRange(checks);
    staleStamps(checks);
    badRates(checks);
    badBlockSizes(checks);
    carelessHost(checks);
    badProcessCalls(checks);
    foreignRecords(checks);
    noCallback(checks);
}

}  // namespace levelscope::host::validate
