// The live engine's periods as the server's thread would call them, against
// our module, with no server: nothing in a period may touch the heap (the
// allocation probes watch every period after the first), and what the
// engine hands over is what an offline session of the same input, status
// changes and settings gives, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/library/allocation_probe.h"
#include "host/live/live_engine.h"
#include "host/run/run_settings.h"
#include "host/session/session_instance.h"
#include "support/splitmix.h"

namespace levelscope::host {
namespace {

struct Fixture {
    std::unique_ptr<ModuleLibrary> library;
    ModuleDescription module;
    std::vector<InstancePlan> plans;
    int32_t ballisticsPin = -1;

    Fixture(size_t channels) {
        std::string error;
        library = ModuleLibrary::load(LEVELSCOPE_MODULE_FILE, error);
        EXPECT_TRUE(library) << error;
        EXPECT_TRUE(describeModule(*library, module, error)) << error;
        ballisticsPin = findListPin(module, "Ballistics");
        const PinInfo& pin = module.pin(ballisticsPin);
        std::vector<int32_t> all;
        for (size_t i = 0; i < pin.items.size(); ++i) all.push_back(static_cast<int32_t>(i));
        plans = planInstances(channels, all, &pin, module.name, defaultSetting(module));
    }
};

// Audio at a few levels with silences, the same on every build.
std::vector<std::vector<float>> signal(size_t channels, size_t frames) {
    SplitMix64 random(7);
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i) {
            const double level = (i / 4096) % 3 == 2 ? 0.0 : ((i / 4096) % 3 == 0 ? 0.9 : 0.05);
            out[c][i] = static_cast<float>(level * (random.unit() * 2.0 - 1.0));
        }
    return out;
}

// Where the server's clock stands at the first period, against the
// instances' own clocks, which start at 0.
struct ClockCase {
    uint32_t start;
    const char* why;
};
const ClockCase kClockCases[] = {
    {0xFFFFFFFFu - 100 * 64 + 1, "wraps a hundred periods in"},
    {0x80000000u - 64 * 10, "2^31 from the instances' 0, where a missed resync reads as the far future"},
    {12345, "an ordinary clock, not a multiple of the period"},
};

class LiveEngineClock : public testing::TestWithParam<ClockCase> {};

// Periods from the case's clock; a port that loses its connection and gets
// it back; changes the user asks for; three periods the server skipped (an
// xrun). The probes count every heap call inside a period after the first,
// module's included.
TEST_P(LiveEngineClock, PeriodsAllocateNothingAndMatchTheOfflineSteps) {
    if (!probe::wired()) GTEST_SKIP() << "allocation counting is not wired into this build";
    const size_t channels = 2, period = 64, periods = 400;
    const uint32_t startClock = GetParam().start;
    Fixture f(channels);
    std::string error;
    LiveEngine engine;
    ASSERT_TRUE(engine.start(*f.library, f.module, f.plans, channels, 48000.0, period, {}, 0, error)) << error;
    engine.arm();

    const auto audio = signal(channels, period * periods);
    std::vector<std::vector<float>> inputs, outputs;
    BlockHeader header{};
    std::vector<std::vector<float>> liveOut(f.plans.size());
    uint64_t allocations = 0;
    for (size_t p = 0; p < periods; ++p) {
        const bool connected[2] = {true, !(p >= 150 && p < 260)};  // channel 2 unplugged for a while
        if (p == 50) engine.post(LiveCommand{f.ballisticsPin, 1, -1});
        if (p == 300) engine.post(LiveCommand{f.ballisticsPin, 3, 2});
        const float* in[2] = {audio[0].data() + p * period, audio[1].data() + p * period};
        probe::start();
        const uint32_t skipped = p >= 200 ? 3 * period : 0;
        const bool first =
            engine.period(startClock + static_cast<uint32_t>(p * period + skipped), period, in, connected);
        const probe::Counts counts = probe::stop();
        if (!first) allocations += counts.allocations + counts.releases;
        while (engine.nextBlock(header, inputs, outputs))
            for (size_t k = 0; k < outputs.size(); ++k)
                liveOut[k].insert(liveOut[k].end(), outputs[k].begin(), outputs[k].end());
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_FALSE(engine.lost());

    // What the engine told of itself is the log a replay needs.
    std::vector<LiveEvent> events;
    LiveEvent e{};
    while (engine.nextEvent(e)) events.push_back(e);
    engine.finish();

    // The offline steps, fed the same input and the logged changes at their
    // samples, from clock 0.
    std::vector<SessionInstance> offline;
    ASSERT_TRUE(startInstances(*f.library, f.module, f.plans, 48000.0, period, period, offline, error)) << error;
    std::vector<std::vector<Due>> due(f.plans.size());
    for (size_t k = 0; k < f.plans.size(); ++k) due[k] = startEvents(f.module, f.plans[k], PinStatus_Streaming);
    bool sawStatus = false, sawChange = false;
    for (const LiveEvent& ev : events) {
        if (ev.kind == LiveEventKind::InputStatus) {
            sawStatus = true;
            for (size_t k = 0; k < f.plans.size(); ++k)
                if (f.plans[k].channel == static_cast<size_t>(ev.index)) due[k].push_back(Due{ev.sample, ev.pin, ev.value, 0});
        } else if (ev.kind == LiveEventKind::Change) {
            sawChange = true;
            for (size_t k = 0; k < f.plans.size(); ++k)
                if (ev.index < 0 || static_cast<size_t>(ev.index) == k)
                    due[k].push_back(Due{ev.sample, ev.pin, PinStatus_Static, ev.value});
        }
    }
    EXPECT_TRUE(sawStatus && sawChange);
    for (size_t k = 0; k < f.plans.size(); ++k) {
        std::vector<float> out(period * periods);
        size_t at = 0;
        for (size_t p = 0; p < periods; ++p) {
            const uint64_t position = p * period;
            size_t count = 0;
            while (at + count < due[k].size() && due[k][at + count].sample < position + period) ++count;
            playBlock(offline[k], static_cast<uint32_t>(position), audio[f.plans[k].channel].data() + position, period,
                      due[k].data() + at, count, out.data() + position);
            at += count;
        }
        ASSERT_EQ(liveOut[k].size(), out.size());
        EXPECT_EQ(std::memcmp(liveOut[k].data(), out.data(), out.size() * sizeof(float)), 0)
            << f.plans[k].label << " differs from its offline session (" << GetParam().why << ")";
    }
    finishInstances(offline);
}

INSTANTIATE_TEST_SUITE_P(Clocks, LiveEngineClock, testing::ValuesIn(kClockCases));

}  // namespace
}  // namespace levelscope::host
