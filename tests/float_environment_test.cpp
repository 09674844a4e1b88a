// The meter's output must not depend on the floating-point mode of the
// thread the host calls it from: the same session, played through the
// loaded library under every mode a host thread might have set, gives the
// same bits, and the caller gets its own mode back after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/mxcsr.h"
#include "test_host.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define LEVELSCOPE_TEST_MXCSR 1
#endif

namespace levelscope::testing {
namespace {

#if defined(LEVELSCOPE_TEST_MXCSR)

using namespace mxcsr;
constexpr uint32_t kDefaultMxcsr = mxcsr::kDefault;
constexpr uint32_t kStickyInexactAndUnderflow = kPrecisionFlag | kUnderflowFlag;

struct Mode {
    const char* name;
    uint32_t mxcsr;
};

const Mode kModes[] = {
    {"default", kDefaultMxcsr},
    {"flush to zero", kDefaultMxcsr | kFlushToZero},
    {"denormals are zero", kDefaultMxcsr | kDenormalsAreZero},
    {"flush to zero and denormals are zero", kDefaultMxcsr | kFlushToZero | kDenormalsAreZero},
    {"round down", kDefaultMxcsr | kRoundDown},
    {"round up", kDefaultMxcsr | kRoundUp},
    {"round toward zero", kDefaultMxcsr | kRoundTowardZero},
    {"everything at once", kDefaultMxcsr | kFlushToZero | kDenormalsAreZero | kRoundTowardZero},
    {"sticky flags already raised", kDefaultMxcsr | kStickyInexactAndUnderflow},
    // Unmasked, every inexact or underflowing operation would trap; the
    // module must mask them for its own arithmetic.
    {"inexact and underflow unmasked", kDefaultMxcsr & ~(kPrecisionMask | kUnderflowMask)},
};

enum Pin : int32_t { Input = 0, BallisticsPin = 1, OutputTypePin = 2, Output = 3 };

// Samples that reach every mode-sensitive corner: ordinary levels (every
// rounding), a silence long enough for the level to decay to the floor and
// become exactly zero, then samples whose squares are subnormal (which
// flush-to-zero would drop, leaving silence instead of a tiny level),
// subnormal samples (which denormals-are-zero would read as 0) and levels
// above full scale. One cycle is twelve blocks of 256.
std::vector<float> sessionSignal(size_t n) {
    std::vector<float> s(n);
    uint32_t state = 12345;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const float u = static_cast<float>(state >> 8) * 0x1p-24f * 2.0f - 1.0f;  // [-1, 1)
        switch ((i / 256) % 12) {
            case 0: s[i] = 0.5f * u; break;
            case 7: s[i] = 3e-20f * u; break;  // squares in the subnormal range
            case 8: s[i] = 1e-40f * u; break;  // subnormal samples
            case 9: s[i] = 1e-3f * u; break;
            case 11: s[i] = 2.0f * u; break;  // above full scale
            default: s[i] = 0.0f; break;
        }
    }
    return s;
}

// What the caller's MXCSR looks like after the call, and everything the
// session wrote.
struct Played {
    std::vector<uint32_t> outputBits;
    std::vector<uint32_t> mxcsrAfterCalls;
};

// Blocks of 256 with events that walk through every ballistics and both
// output types, at 10 Hz so that even the slowest release reaches the floor
// within the silence. Only process runs in the caller's mode: that is the entry a host
// audio thread calls.
Played playSession(uint32_t mxcsr) {
    constexpr int32_t kBlock = 256;
    constexpr int32_t kBlocks = 48;
    TestHost host;
    host.pinCount = 4;
    host.dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 10.0f);
    host.dispatch(DispatchOp_SetBlockSize, 0, kBlock);
    host.open();
    const std::vector<float> signal = sessionSignal(static_cast<size_t>(kBlock * kBlocks));
    std::vector<float> input(kBlock), output(kBlock);
    host.connect(input.data(), output.data());
    host.sendStatus(0, Input, PinStatus_Streaming);

    Played played;
    for (int32_t b = 0; b < kBlocks; ++b) {
        const uint32_t start = host.sampleClock;
        host.sendStatus(start + 37, BallisticsPin, PinStatus_Static, b % 4);
        host.sendStatus(start + 150, OutputTypePin, PinStatus_Static, (b / 4) % 2);
        std::copy(signal.begin() + b * kBlock, signal.begin() + (b + 1) * kBlock, input.begin());

        _mm_setcsr(mxcsr);
        host.process(0, kBlock);
        const uint32_t after = _mm_getcsr();
        _mm_setcsr(kDefaultMxcsr);

        played.mxcsrAfterCalls.push_back(after);
        for (float y : output) played.outputBits.push_back(bitsOf(y));
        host.sampleClock += kBlock;
    }
    return played;
}

// A few operations whose results show which mode is in force, so a mode
// that silently failed to take effect cannot make the test pass vacuously.
std::vector<uint32_t> probe(uint32_t mxcsr) {
    volatile float tiny = 1e-20f, subnormal = 1e-40f, one = 1.0f, small = 0x1p-30f;
    _mm_setcsr(mxcsr | kPrecisionMask | kUnderflowMask);
    const float square = tiny * tiny;
    const float kept = subnormal + 0.0f;
    const float up = one + small;
    const float down = one - small;
    _mm_setcsr(kDefaultMxcsr);
    return {bitsOf(square), bitsOf(kept), bitsOf(up), bitsOf(down)};
}

TEST(FloatEnvironment, EveryCallerModeGivesTheSameBits) {
    const Played reference = playSession(kDefaultMxcsr);
    ASSERT_FALSE(reference.outputBits.empty());
    for (const Mode& mode : kModes) {
        const Played played = playSession(mode.mxcsr);
        ASSERT_EQ(played.outputBits.size(), reference.outputBits.size()) << mode.name;
        size_t differing = 0, first = played.outputBits.size();
        for (size_t i = 0; i < played.outputBits.size(); ++i) {
            if (played.outputBits[i] != reference.outputBits[i]) {
                if (differing++ == 0) first = i;
            }
        }
        EXPECT_EQ(differing, 0u) << mode.name << ": first difference at sample " << first;
        for (size_t b = 0; b < played.mxcsrAfterCalls.size(); ++b)
            ASSERT_EQ(played.mxcsrAfterCalls[b], mode.mxcsr)
                << mode.name << ": the caller's mode was not given back after block " << b;
    }
}

TEST(FloatEnvironment, TheModesTakeEffectOnTheCallingThread) {
    // Probed with exceptions masked: only the modes that change results.
    const std::vector<uint32_t> plain = probe(kDefaultMxcsr);
    for (const Mode& mode : kModes) {
        const bool changesResults =
            (mode.mxcsr & (kFlushToZero | kDenormalsAreZero | kRoundTowardZero)) != 0;
        if (!changesResults) continue;
        EXPECT_NE(probe(mode.mxcsr), plain) << mode.name << " did not change any probe";
    }
}

TEST(FloatEnvironment, TheSessionDependsOnTheModes) {
    // Played without the module's guard, the session's own arithmetic would
    // differ under these modes: a subnormal sample, a subnormal square and
    // an ordinary rounding each change.
    const std::vector<float> signal = sessionSignal(256 * 12);
    size_t sample = 256 * 8, root = 256 * 7;
    while (std::fabs(signal[sample]) < 1e-41f) ++sample;
    while (std::fabs(signal[root]) < 1e-20f) ++root;
    volatile float subnormalSample = signal[sample];
    volatile float subnormalSquareRoot = signal[root];
    _mm_setcsr(kDefaultMxcsr | kDenormalsAreZero);
    const float readAsZero = subnormalSample + 0.0f;
    _mm_setcsr(kDefaultMxcsr | kFlushToZero);
    const float flushed = subnormalSquareRoot * subnormalSquareRoot;
    _mm_setcsr(kDefaultMxcsr);
    const float kept = subnormalSquareRoot * subnormalSquareRoot;
    EXPECT_EQ(readAsZero, 0.0f);
    EXPECT_EQ(flushed, 0.0f);
    EXPECT_NE(kept, 0.0f);
}

#else

TEST(FloatEnvironment, EveryCallerModeGivesTheSameBits) {
    GTEST_SKIP() << "no MXCSR on this target";
}

#endif

}  // namespace
}  // namespace levelscope::testing
