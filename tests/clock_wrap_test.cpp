// A host that runs for a day wraps its 32-bit sample clock. Each session
// below is played through the loaded library twice: once starting far from
// the wrap, once placed so that its events and blocks straddle 2^32. Every
// output sample, every status report (its clock taken from the session's
// start), every sleep request and every idle answer must be the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/splitmix.h"
#include "test_host.h"

namespace levelscope::testing {
namespace {

enum Pin : int32_t { Input = 0, BallisticsPin = 1, OutputTypePin = 2, Output = 3 };
enum BallisticsItem : int32_t { VU = 0, PPM = 1, Peak = 2, Headroom = 3 };

// A session as a host plays it; times are samples from the session's start.
struct Step {
    enum Kind { Change, Play, ClockJump } kind;
    uint32_t at = 0;  // Change: stamp; ClockJump: the host's new clock (then resume)
    int32_t pin = 0, status = 0, value = 0;
    int32_t frames = 0;  // Play: one block
};

Step change(uint32_t at, int32_t pin, int32_t status, int32_t value = 0) {
    return Step{Step::Change, at, pin, status, value, 0};
}
Step ballistics(uint32_t at, int32_t item) { return change(at, BallisticsPin, PinStatus_Static, item); }
Step play(int32_t frames) { return Step{Step::Play, 0, 0, 0, 0, frames}; }
Step jumpAndResume(uint32_t to) { return Step{Step::ClockJump, to, 0, 0, 0, 0}; }

// Everything the host saw, with clocks relative to the session's start so
// that the two placements compare line by line.
std::vector<std::string> playSession(uint32_t start, const std::vector<Step>& steps) {
    TestHost host;
    host.sampleClock = start;
    host.pinCount = 4;
    host.dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 48000.0f);
    host.open();
    int32_t longest = 1;
    for (const Step& s : steps) longest = std::max(longest, s.frames);
    std::vector<float> input(static_cast<size_t>(longest)), output(input.size());
    host.connect(input.data(), output.data());

    std::vector<std::string> seen;
    SplitMix64 noise(0x5EED);
    uint32_t played = 0;
    for (const Step& s : steps) {
        switch (s.kind) {
            case Step::Change:
                host.sendStatus(start + s.at, s.pin, s.status, s.value);
                break;
            case Step::ClockJump:
                host.sampleClock = start + s.at;
                host.dispatch(DispatchOp_Resume);
                played = s.at;
                break;
            case Step::Play: {
                // Level steps every 64 samples make each ballistics read differently.
                for (int32_t i = 0; i < s.frames; ++i)
                    input[static_cast<size_t>(i)] =
                        static_cast<float>((((played + static_cast<uint32_t>(i)) / 64) % 3) * 0.3 * (noise.unit() - 0.5));
                for (int32_t pin : {Input, Output}) host.blockStart[pin] = host.sampleClock;
                host.calls.clear();
                host.process(0, s.frames);
                std::ostringstream line;
                line << "block at " << played << " idle " << host.dispatch(DispatchOp_IsIdle);
                for (const HostCall& c : host.calls) {
                    line << " | op " << c.opcode << " pin " << c.index << " value " << c.value;
                    if (c.opcode == HostOp_PinStatusOut) line << " at " << static_cast<uint32_t>(c.pointer - start);
                }
                seen.push_back(line.str());
                for (int32_t i = 0; i < s.frames; ++i)
                    seen.push_back("sample " + std::to_string(played + static_cast<uint32_t>(i)) + " " +
                                   std::to_string(bitsOf(output[static_cast<size_t>(i)])));
                host.sampleClock += static_cast<uint32_t>(s.frames);
                played += static_cast<uint32_t>(s.frames);
                break;
            }
        }
    }
    host.close();
    return seen;
}

// The first line where two traces part, or empty.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            const char* aIs = "far from the wrap: ", const char* bIs = "  across the wrap:  ") {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "(nothing)";
        const std::string y = i < b.size() ? b[i] : "(nothing)";
        if (x != y) return aIs + x + "\n" + bIs + y;
    }
    return "";
}

constexpr uint32_t kFarFromWrap = 0x40000000u;
constexpr uint32_t kHalfRange = 0x80000000u;  // 2^31

TEST(ClockWrap, SessionsGiveTheSameBitsAcrossTheWrap) {
    const Step streaming = change(0, Input, PinStatus_Streaming);
    struct Row {
        const char* why;
        uint32_t start;  // the session's first sample on the host's clock
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"a change stamped at the next block's first sample, 0x00000000, waits for it", 0xFFFFFF00u,
         {streaming, ballistics(0x100, PPM), play(256), play(256)}},
        {"changes on both sides of 2^32 in one block are handled in stamp order", 0xFFFFFF00u,
         {streaming, ballistics(0xF0, PPM), ballistics(0x110, Peak), play(512), play(64)}},
        {"the same changes queued latest first", 0xFFFFFF00u,
         {streaming, ballistics(0x110, Peak), ballistics(0xF0, PPM), play(512)}},
        {"a change 69,632 samples ahead across the wrap waits for its sample", 0xFFFF0000u,
         {streaming, ballistics(0x11000, Headroom), play(1024), play(1024), play(4096), play(65536), play(1024),
          play(2048)}},
        {"equal stamps at 0xFFFFFFFF and at 0 keep their order of arrival", 0xFFFFFE00u,
         {streaming, ballistics(0x200, Headroom), ballistics(0x1FF, PPM), ballistics(0x200, PPM),
          ballistics(0x1FF, Peak), play(256), play(256), play(256), play(256)}},
        {"blocks of one sample through the wrap", 0xFFFFFFFCu,
         {streaming, ballistics(3, PPM), ballistics(4, Peak), ballistics(5, VU), play(1), play(1), play(1), play(1),
          play(1), play(1), play(1), play(64)}},
        {"a block of 0 frames at the wrap handles everything due", 0xFFFFFFFFu,
         {streaming, ballistics(0, PPM), play(0), ballistics(1, Peak), play(0), play(16)}},
        {"a stale stamp just before the wrap is due at once after it", 0xFFFFFF80u,
         {streaming, play(256), ballistics(0x7F, Peak), play(64)}},
        {"resume across the wrap brings stamps left behind up to the new clock", 0xFFFFF000u,
         {streaming, ballistics(0x800, Peak), ballistics(0x1800, PPM), ballistics(0x3000, Headroom), play(0x400),
          jumpAndResume(0x2000), play(0x800), play(0x1000)}},
        {"an input that stops across the wrap counts down to sleep the same", 0xFFFFFC00u,
         {streaming, change(0x300, Input, PinStatus_Static), play(512), play(512), play(512), play(512),
          jumpAndResume(0x1000), play(256)}},
        {"a change 2^31 - 1 samples ahead stays queued", 0xFFFFFF00u,
         {streaming, ballistics(kHalfRange - 1, Peak), play(512), play(512)}},
    };
    for (const Row& r : rows) {
        const std::vector<std::string> far = playSession(kFarFromWrap, r.steps);
        const std::vector<std::string> wrapped = playSession(r.start, r.steps);
        EXPECT_EQ(firstDifference(far, wrapped), "") << r.why;
    }
}

TEST(ClockWrap, AChangeHalfTheClockAheadCountsAsBehind) {
    // Serial order cannot tell "2^31 ahead" from "2^31 behind"; it takes it
    // as behind and handles it at once, wherever the clock stands.
    for (uint32_t start : {kFarFromWrap, 0xFFFFFF00u, 0x7FFFFF00u}) {
        const Step streaming = change(0, Input, PinStatus_Streaming);
        const std::vector<Step> halfAhead = {streaming, play(64), ballistics(64 + kHalfRange, Peak), play(256)};
        const std::vector<Step> now = {streaming, play(64), ballistics(64, Peak), play(256)};
        EXPECT_EQ(firstDifference(playSession(start, now), playSession(start, halfAhead)), "") << start;
    }
}

// The output samples of a session, without the calls and idle answers.
std::vector<std::string> samplesOf(const std::vector<std::string>& trace) {
    std::vector<std::string> samples;
    for (const std::string& line : trace)
        if (line.rfind("sample ", 0) == 0) samples.push_back(line);
    return samples;
}

TEST(ClockWrap, ALateChangeIsNeverHeldBehindAFarOne) {
    // Each session queues a change that is due at once behind others up to
    // and beyond 2^31 samples ahead; its output must be the reference's,
    // where the same change is sent at the clock with nothing else queued.
    const Step streaming = change(0, Input, PinStatus_Streaming);
    struct Row {
        const char* why;
        std::vector<Step> steps, reference;
    };
    const Row rows[] = {
        {"512 behind, queued after one 2^31 - 256 ahead",
         {streaming, play(64), ballistics(64 + 0x7FFFFF00u, Peak), ballistics(64 - 0x200u, PPM), play(64), play(256)},
         {streaming, play(64), ballistics(64, PPM), play(64), play(256)}},
        {"2^31 ahead (which counts as behind), queued after 2^31 - 1 ahead",
         {streaming, play(64), ballistics(64 + kHalfRange - 1, Peak), ballistics(64 + kHalfRange, PPM), play(320)},
         {streaming, play(64), ballistics(64, PPM), play(320)}},
        {"2^31 + 1 ahead (2^31 - 1 behind), queued after 2^31 - 1 ahead",
         {streaming, play(64), ballistics(64 + kHalfRange - 1, Peak), ballistics(64 + kHalfRange + 1, PPM), play(320)},
         {streaming, play(64), ballistics(64, PPM), play(320)}},
        {"raised by resume while one queued before it now lies 0x70000100 ahead",
         {streaming, play(64), ballistics(0x100, Peak), ballistics(0x70000100u, PPM), jumpAndResume(0x90000000u),
          play(320)},
         {streaming, play(64), jumpAndResume(0x90000000u), ballistics(0x90000000u, PPM), play(320)}},
    };
    // Far from 2^31 and the wrap, with the late change's clock just before
    // 2^31, and just before 2^32.
    for (uint32_t start : {0x10000000u, 0x7FFFFFC0u - 64, 0xFFFFFFE0u - 64})
        for (const Row& r : rows)
            EXPECT_EQ(firstDifference(samplesOf(playSession(start, r.reference)), samplesOf(playSession(start, r.steps)),
                                      "sent at the clock alone: ", "  queued behind others:  "),
                      "")
                << r.why << " at clock " << start;
}

TEST(ClockWrap, TheReportedClocksWrapWithTheHostsClock) {
    // Status reports carry the absolute clock the change took effect at.
    TestHost host;
    host.sampleClock = 0xFFFFFFF0u;
    host.pinCount = 4;
    host.open();
    std::vector<float> input(64, 0.25f), output(64);
    host.connect(input.data(), output.data());
    host.sendStatus(0xFFFFFFF8u, Input, PinStatus_Streaming);
    host.sendStatus(0x00000008u, BallisticsPin, PinStatus_Static, PPM);
    for (int32_t pin : {Input, Output}) host.blockStart[pin] = host.sampleClock;
    host.process(0, 64);
    const std::vector<HostCall> reports = host.callsWith(HostOp_PinStatusOut);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].pointer, 0xFFFFFFF8u);
    EXPECT_EQ(reports[1].pointer, 0x00000008u);
    EXPECT_EQ(host.dispatch(DispatchOp_IsIdle), 1);
}

}  // namespace
}  // namespace levelscope::testing
