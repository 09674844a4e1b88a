// The host's 32-bit sample clock: it passes 2^32 every 24.9 hours at
// 48 kHz, and whatever the host sends around that moment must take effect
// at the same samples as anywhere else on the clock.
#include <algorithm>
#include <cinttypes>
#include <functional>

#include "host/validate/checks/check_helpers.h"
#include "host/validate/checks/themes.h"
#include "support/format.h"

namespace levelscope::host::validate {

namespace {

// The 32-bit sample clock wraps every 24.9 hours at 48 kHz; a session
// that long must meter across it as anywhere else.
void clockWrap(CheckList& checks) {
    checks.add("the sample clock wraps", [](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        Scenario scenario = standardScenario(l.d);
        const uint64_t wrapAt = 12345;
        // This one is about the clock passing 2^32 alone, so no event comes
        // near that block; events around the wrap have a check of their own.
        std::vector<RawEvent> kept;
        for (const RawEvent& e : scenario.events)
            if (e.sample == 0 || e.sample + 2048 < wrapAt || e.sample >= wrapAt + 2048) kept.push_back(e);
        scenario.events = kept;
        Scenario wrapped = scenario;
        wrapped.startClock = static_cast<uint32_t>(0x100000000ull - wrapAt);
        return sameBits(l, Play{scenario, {}}, Play{wrapped, {}},
                        format("the same bits when the clock passes 2^32 at sample %" PRIu64, wrapAt));
    });
}


// What the host does before a block in the checks around the wrap. Clocks
// are counted from the session's first clock, so that one list of actions
// plays the same far from the wrap and across it.
struct HostAction {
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
            for (; next < actions.size() && actions[next].before <= position; ++next) {
                const HostAction& a = actions[next];
                if (a.kind == HostAction::JumpAndResume) {
                    driver.jumpClock(a.clock);
                    driver.instance().dispatch(DispatchOp_Resume);
                } else {
                    driver.instance().sendStatus(start + a.clock, a.pin, a.status, a.value);
                }
            }
        };
        return runOnce(l, scenario, o, result);
    };
    // Far from the wrap: a quarter of the way round, where no stamp of the
    // session comes within 2^30 samples of it.
    Driven far, wrapped;
    Outcome o = play(0x40000000u, far);
    if (!o.passed) return Outcome::fail("far from the wrap: " + o.detail);
    o = play(wrappedStart, wrapped);
    if (!o.passed) return Outcome::fail("across the wrap: " + o.detail);
    const std::string difference = firstDifference(far.output, wrapped.output);
    if (!difference.empty()) return Outcome::fail("output " + difference);
    return Outcome::pass();
}

// One session around the wrap.
struct WrapSession {
    const char* what;
    size_t length;
    uint64_t wrap;  // the session's sample at which the clock reads 0
    DriveOptions options;
    std::vector<HostAction> actions;
};

DriveOptions blocksOf(int32_t block, uint64_t sliceSeed = 0) {
    DriveOptions o;
    o.block = block;
    o.sliceSeed = sliceSeed;
    o.zeroFrameCalls = sliceSeed != 0;
    return o;
}

// Changes of two list pins (first and other, which may be the same), each
// to an item step(pin, k) items on from its default, placed around the
// wrap in every way a host places them.
std::vector<WrapSession> wrapSessions(const Loaded& l, int32_t first, int32_t other,
                                      const std::function<int32_t(int32_t, int32_t)>& step, uint64_t sliceSeed) {
    std::vector<WrapSession> sessions;
    // The wrap falls at element 600 of the seventh block of 1024.
    const uint64_t w = 6 * 1024 + 600;
    const uint64_t wrapBlock = 6 * 1024;
    {
        // Each sent just before the block it falls in, alternating pins.
        std::vector<HostAction> a;
        int32_t k = 1;
        for (uint64_t at : {w - 500, w - 64, w - 1, w, w + 1, w + 200, w + 423}) {
            const int32_t pin = k % 2 == 1 ? first : other;
            a.push_back(sendAt(at - at % 1024, static_cast<uint32_t>(at), pin, PinStatus_Static, step(pin, k)));
            ++k;
        }
        sessions.push_back({"list changes on both sides of 2^32 in one block", 12 * 1024, w, blocksOf(1024), a});
        sessions.push_back(
            {"the same with random slice points and empty calls", 12 * 1024, w, blocksOf(1024, sliceSeed), a});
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
        sessions.push_back(
            {"equal stamps at 0xFFFFFFFF and at 0, in their order of arrival", 12 * 1024, w, blocksOf(1024), a});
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
        sessions.push_back({"changes queued blocks ahead of the wrap, out of order", 12 * 1024, w, blocksOf(256), a});
    }
    {
        // A change on every sample from 3 before the wrap to 3 after it, in
        // blocks of one sample, some sent just in time and some ahead.
        const uint64_t w1 = 1000;
        std::vector<HostAction> a;
        int32_t k = 1;
        for (uint64_t at = w1 - 3; at <= w1 + 3; ++at, ++k)
            a.push_back(
                sendAt(k % 2 == 0 ? at : w1 - 10, static_cast<uint32_t>(at), first, PinStatus_Static, step(first, k)));
        sessions.push_back({"blocks of one sample through the wrap", 2000, w1, blocksOf(1), a});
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
        sessions.push_back({"resume after a jump over 2^32", 10 * 1024, p + jump / 2, blocksOf(512), a});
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
        sessions.push_back(
            {"resume just before 2^32 with changes queued past it", 10 * 1024, p + jump + 200, blocksOf(512), a});
    }
    return sessions;
}

// A host's changes stamped just before and just after 2^32 are due one
// sample apart; a module comparing stamps as plain numbers takes the later
// ones as long behind, or the earlier ones as four billion samples ahead.
void eventsAcrossTheWrap(CheckList& checks) {
    const uint64_t sliceSeed = checks.settings().seed + 13;
    checks.add("events across the clock's wrap", [sliceSeed](const Settings& s) {
        LOAD_OR_FAIL(l, s);
        // Only a list pin with two items or more can show when a change came.
        std::vector<int32_t> pins;
        for (int32_t pin : l.d.lists)
            if (l.d.pin(pin).items.size() >= 2) pins.push_back(pin);
        if (pins.empty()) return Outcome::pass("no list pin with two items or more: nothing to place around the wrap");
        const Setting setting = defaultSetting(l.d);
        auto step = [&](int32_t pin, int32_t k) {
            int32_t start = 0;
            for (const auto& [p, item] : setting)
                if (p == pin) start = item;
            return (start + k) % static_cast<int32_t>(l.d.pin(pin).items.size());
        };
        const std::vector<WrapSession> sessions =
            wrapSessions(l, pins[0], pins.size() > 1 ? pins[1] : pins[0], step, sliceSeed);

        std::string firstFailure;
        size_t failures = 0;
        for (const WrapSession& c : sessions) {
            const Scenario scenario = meterScenario(l.d, 48000.0f, busySignal(c.length, 14), setting, false);
            const uint32_t wrappedStart = static_cast<uint32_t>(0x100000000ull - c.wrap);
            const Outcome o = sameFarAndWrapped(l, scenario, c.actions, c.options, wrappedStart);
            if (o.passed) continue;
            if (failures++ == 0) firstFailure = std::string(c.what) + ": " + o.detail;
        }
        if (failures != 0)
            return Outcome::fail(format("%zu of %zu sessions give other bits across the wrap; first: ", failures,
                                        sessions.size()) +
                                 firstFailure);
        return Outcome::pass(
            "changes on both sides of 2^32 in one block and in random slices, equal stamps at 0xFFFFFFFF and 0, "
            "queued ahead out of order, blocks of one sample, resume over it and just before it: the same bits as far "
            "from it");
    });
}

}  // namespace

void addClockChecks(CheckList& checks) {
    clockWrap(checks);
    eventsAcrossTheWrap(checks);
}

}  // namespace levelscope::host::validate
