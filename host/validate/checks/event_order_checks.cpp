// The order a module handles what the host queued, seen as the host sees
// it: each session below is played beside a reference session that makes
// the same change the plainest way (sent at the clock with nothing else
// queued, or with the block split at its sample), and the two outputs must
// be the same bits. The queues span 2^31 samples and more, the clock
// stands far from 2^31, just before it and just before the wrap, and
// stamps lie exactly 2^31 and 2^31 +- 1 from it; no check knows how the
// module orders its queue.
#include <cinttypes>
#include <string>
#include <vector>

#include "host/validate/checks/check_helpers.h"
#include "host/validate/checks/themes.h"
#include "support/format.h"

// GCC 12 at -O3 (the benchmark build) takes the temporaries of the braced
// case tables below for vectors left uninitialised; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace levelscope::host::validate {

namespace {

constexpr int64_t kHalf = int64_t{1} << 31;  // 2^31: counts as behind, not ahead

// The sample of the session before whose block the host acts.
constexpr uint64_t kActAt = 2048;
constexpr size_t kSessionLength = 6144;

// What the host does before the block that starts at sample `before`.
struct Act {
    enum Kind { Send, JumpAndResume } kind;
    uint64_t before;
    int64_t ahead;  // Send: the stamp in samples from the clock then (wraps like the clock)
    int32_t item;   // Send: the list pin's new item
    uint32_t jump;  // JumpAndResume: how far the clock moves on
};

Act send(int64_t ahead, int32_t item, uint64_t before = kActAt) { return Act{Act::Send, before, ahead, item, 0}; }
Act jumpAndResume(uint32_t samples) { return Act{Act::JumpAndResume, kActAt, 0, 0, samples}; }

struct Session {
    std::vector<Act> acts;
    int32_t block = 1024;
};

struct Case {
    std::string what;
    Session test, reference;
};

// The list pin every case changes, and three of its items: the default,
// and two others (b is the default again when the pin has only two).
struct Items {
    int32_t pin, start, a, b;
};

DriveOptions playing(const Session& s, int32_t pin) {
    DriveOptions o;
    o.block = s.block;
    o.beforeBlock = [acts = s.acts, pin, next = size_t{0}](Driver& driver, uint64_t position) mutable {
        for (; next < acts.size() && acts[next].before <= position; ++next) {
            const Act& act = acts[next];
            if (act.kind == Act::JumpAndResume) {
                driver.jumpClock(act.jump);
                driver.instance().dispatch(DispatchOp_Resume);
            } else {
                const uint32_t stamp = driver.clockAt(act.before) + static_cast<uint32_t>(act.ahead);
                driver.instance().sendStatus(stamp, pin, PinStatus_Static, act.item);
            }
        }
    };
    return o;
}

// The clocks at kActAt the cases are played at: far from 2^31 and the wrap,
// just before 2^31, just before 2^32.
constexpr uint32_t kClocks[] = {0x10000000u, 0x7FFFFFF0u, 0xFFFFFFF0u};

using CaseList = std::vector<Case> (*)(const Items&);

// Plays every case at every clock; passes with passDetail when each test
// session gives its reference's bits.
Outcome playCases(const Settings& s, CaseList cases, const std::string& passDetail) {
    LOAD_OR_FAIL(l, s);
    const Setting setting = defaultSetting(l.d);
    Items items{-1, 0, 0, 0};
    for (int32_t pin : l.d.lists) {
        const auto count = static_cast<int32_t>(l.d.pin(pin).items.size());
        if (count < 2) continue;
        int32_t start = 0;
        for (const auto& [p, item] : setting)
            if (p == pin) start = item;
        items = Items{pin, start, (start + 1) % count, (start + 2) % count};
        break;
    }
    if (items.pin < 0) return Outcome::pass("no list pin with two items or more: no change to place");

    Scenario scenario = meterScenario(l.d, 48000.0f, busySignal(kSessionLength, 23), setting, false);
    std::string firstFailure;
    size_t failures = 0, played = 0;
    for (const Case& c : cases(items)) {
        for (uint32_t clock : kClocks) {
            ++played;
            scenario.startClock = clock - static_cast<uint32_t>(kActAt);
            const Outcome o = sameBits(l, Play{scenario, playing(c.reference, items.pin)},
                                       Play{scenario, playing(c.test, items.pin)}, "");
            if (o.passed) continue;
            if (failures++ == 0) firstFailure = format("%s, clock 0x%08" PRIX32 ": ", c.what.c_str(), clock) + o.detail;
        }
    }
    if (failures != 0)
        return Outcome::fail(format("%zu of %zu sessions differ from their reference; first: ", failures, played) +
                             firstFailure);
    return Outcome::pass(passDetail);
}

// Changes queued first, far ahead (one 2^31 - 1 ahead, one 2^31 - 256):
// none of them is due within a session.
std::vector<Act> farAhead(const Items& i) { return {send(kHalf - 1, i.b), send(kHalf - 256, i.a)}; }

std::vector<Act> after(std::vector<Act> first, const std::vector<Act>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// A change already due when a call starts takes effect before its first
// sample, whatever else is queued.
std::vector<Case> lateCases(const Items& i) {
    const Session atTheClock{{send(0, i.a)}};
    return {
        {"512 samples behind, queued behind changes 2^31 - 256 and 2^31 - 1 ahead",
         {after(farAhead(i), {send(-512, i.a)})}, atTheClock},
        {"stamped 2^31 ahead, which is 2^31 behind", {after(farAhead(i), {send(kHalf, i.a)})}, atTheClock},
        {"stamped 2^31 + 1 ahead, which is 2^31 - 1 behind", {after(farAhead(i), {send(kHalf + 1, i.a)})},
         atTheClock},
        {"1 behind, queued behind 64 changes in time order reaching 2^31 - 64 ahead",
         {[&] {
             std::vector<Act> acts;
             for (int64_t k = 1; k <= 64; ++k) acts.push_back(send(k * ((kHalf - 1) / 64), k % 2 ? i.b : i.start));
             acts.push_back(send(-1, i.a));
             return acts;
         }()},
         atTheClock},
    };
}

// A change due inside a call takes effect at its own sample: the same bits
// as a session in blocks of one sample that sends it at the clock then.
std::vector<Case> insideCases(const Items& i) {
    std::vector<Case> cases;
    for (int64_t at : {int64_t{1}, int64_t{333}, int64_t{1023}, int64_t{1024 + 77}}) {
        const Session split{{send(0, i.a, kActAt + static_cast<uint64_t>(at))}, 1};
        cases.push_back({format("%" PRId64 " samples after the third call starts, queued behind far changes", at),
                         {after(farAhead(i), {send(at, i.a)})}, split});
        cases.push_back({format("%" PRId64 " samples after the third call starts, queued after a later change", at),
                         {{send(at + 500, i.b), send(at, i.a), send(kHalf - 1, i.b)}},
                         {{send(0, i.a, kActAt + static_cast<uint64_t>(at)), send(0, i.b, kActAt + static_cast<uint64_t>(at + 500))}, 1}});
    }
    return cases;
}

// Changes stamped on one sample take effect in their order of arrival: the
// last one stays.
std::vector<Case> equalStampCases(const Items& i) {
    return {
        {"two changes stamped 100 ahead", {after(farAhead(i), {send(100, i.a), send(100, i.b)})}, {{send(100, i.b)}}},
        {"the same two the other way round", {after(farAhead(i), {send(100, i.b), send(100, i.a)})},
         {{send(100, i.a)}}},
        {"two stamped 2^31 ahead (due at once)", {after(farAhead(i), {send(kHalf, i.b), send(kHalf, i.a)})},
         {{send(0, i.a)}}},
        {"two stamped 100 ahead after one stamped 500 ahead",
         {after(farAhead(i), {send(500, i.b), send(100, i.b), send(100, i.a)})}, {{send(100, i.a), send(500, i.b)}}},
    };
}

// Resume moves the clock: what the jump left behind is due at once, what
// lies ahead of the new clock waits for its sample, nothing is lost and
// nothing comes back.
std::vector<Case> resumeCases(const Items& i) {
    return {
        {"0x100 and 0x70000100 ahead, then a jump of 0x90000000: the second is behind, the first far ahead",
         {{send(0x100, i.b), send(0x70000100, i.a), jumpAndResume(0x90000000u)}},
         {{jumpAndResume(0x90000000u), send(0, i.a)}}},
        {"100, 2^30 and 2^31 - 1 ahead and 2^30 behind, a jump of 2^31 and one 2^31 + 500 ahead",
         {{send(100, i.b), send(int64_t{1} << 30, i.start), send(kHalf - 1, i.a), send(-(int64_t{1} << 30), i.b),
           send(kHalf + 500, i.b), jumpAndResume(0x80000000u)}},
         {{jumpAndResume(0x80000000u), send(0, i.a), send(500, i.b)}}},
        {"changes 300 and 3000 ahead, a jump of 1000 and one queued after it 100 ahead",
         {{send(300, i.b), send(3000, i.a), jumpAndResume(1000), send(100, i.start)}},
         {{jumpAndResume(1000), send(0, i.b), send(100, i.start), send(2000, i.a)}}},
    };
}

void eventOrderCheck(CheckList& checks, const char* name, CaseList cases, const char* passDetail) {
    checks.add(name, [cases, passDetail](const Settings& s) { return playCases(s, cases, passDetail); });
}

}  // namespace

void addEventOrderChecks(CheckList& checks) {
    eventOrderCheck(checks, "late events take effect before a call's first sample, whatever is queued", lateCases,
                    "changes 512 and 1 behind, 2^31 and 2^31 + 1 ahead, queued behind changes up to 2^31 - 1 ahead: "
                    "the same bits as the change sent at the clock alone");
    eventOrderCheck(checks, "an event due inside a call takes effect at its own sample", insideCases,
                    "changes 1 to 1101 samples into a call, behind far changes and out of order: the same bits as "
                    "blocks of one sample");
    eventOrderCheck(checks, "events with equal stamps take effect in order of arrival", equalStampCases,
                    "pairs of changes on one sample, ahead, due at once and out of order: the last one stays");
    eventOrderCheck(checks, "resume: what the clock left behind is due at once, nothing lost or repeated",
                    resumeCases,
                    "jumps of 1000, 2^31 and 0x90000000 with queues spanning 2^31: the same bits as the changes "
                    "sent after the jump");
}

}  // namespace levelscope::host::validate
