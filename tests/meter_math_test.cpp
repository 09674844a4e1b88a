// The meter's arithmetic, checked to the last bit where the value is known.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/bits.h"
#include "meter/level_meter_module.h"
#include "meter/meter_math.h"

namespace levelscope {
namespace {


constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A meter instance with no host, driven directly through its routine.
struct Meter {
    // A null host callback: the module is driven only by direct calls, and the tests read power,
    // the coefficient cache and the selectors straight off the instance.
    LevelMeterModule module{nullptr};
    std::vector<float> in, out;

    // The rate defaults to 44100 Hz, the rate the coefficient table and the step responses below
    // are worked out for.
    Meter(int16_t ballistics, int16_t outputType, float rate = 44100.0f) {
        module.ballistics = ballistics;
        module.outputType = outputType;
        module.setSampleRate(rate);
    }
    // Feeds n copies of x and returns the last output.
    float feed(float x, int32_t n) {
        in.assign(static_cast<size_t>(n), x);
        // Output is filled with NaN first, so a slot the routine never wrote shows up as NaN
        // instead of passing as a stale value.
        out.assign(static_cast<size_t>(n), kNaN);
        module.inputBuffer = in.data();
        module.outputBuffer = out.data();
        module.processMeter(0, n);
        // With no frames out is empty and back() would be undefined, so NaN stands for "no
        // reading".
        return n > 0 ? out.back() : kNaN;
    }
};

// Coefficients are compared bit for bit: StepResponses shows that 4410 VU steps of 0.99977… leave
// 1/e of a gap, so each factor fixes one time constant in samples; an attack of 0.0 means a rising
// square replaces power at once.
TEST(MeterCoefficients, MatchTheReferenceTableAt44100) {
    struct Row {
        int16_t ballistics;
        double attack, release;
    };
    const Row rows[] = {
        {0, 0.9997732683378947, 0.9997732683378947},  // VU: one time constant both ways
        {1, 0.9986670223249372, 0.9999651148593293},  // PPM: fast attack, slow release
        {2, 0.0, 0.9992444276899072},                 // Peak: rising squares taken at once
        {3, 0.0, 0.9992444276899072},                 // Headroom smooths like Peak
        {7, 0.0, 0.9992444276899072},                 // unknown selectors behave like Peak
        {-1, 0.0, 0.9992444276899072},
    };
    for (const Row& r : rows) {
        const MeterCoefficients c = meterCoefficients(r.ballistics, 44100.0f);
        EXPECT_EQ(bitsOf(c.attack), bitsOf(r.attack)) << "ballistics " << r.ballistics;
        EXPECT_EQ(bitsOf(c.release), bitsOf(r.release)) << "ballistics " << r.ballistics;
    }
}

// A rate of 0 yields coefficients of 0 for every ballistics, so power carries no memory of earlier
// samples.
TEST(MeterCoefficients, ZeroRateMeansNoSmoothing) {
    for (int16_t b : {0, 1, 2, 3}) {
        const MeterCoefficients c = meterCoefficients(b, 0.0f);
        EXPECT_EQ(bitsOf(c.attack), bitsOf(0.0));
        EXPECT_EQ(bitsOf(c.release), bitsOf(0.0));
    }
    Meter m(0, 0, 0.0f);
    // 0.5 squared is 0.25 and becomes power outright; the amplitude form reads back sqrt(0.25) =
    // 0.5.
    EXPECT_EQ(m.feed(0.5f, 3), 0.5f);  // power is each square, no memory
    EXPECT_EQ(m.module.power, 0.25);
    // A single sample of 0.25 drops power straight to 0.0625 with no release tail, so the
    // amplitude reads 0.25.
    EXPECT_EQ(m.feed(0.25f, 1), 0.25f);
}

TEST(MeterRoutine, AnEmptySliceStillTakesTheCoefficients) {
    // The cache is filled even when no sample is metered: the rate and
    // ballistics seen last are ready for the next slice.
    Meter m(1, 0);
    // Zero frames meter nothing, yet the lookup still runs, so get() afterwards finds the PPM pair
    // for the current rate.
    m.module.processMeter(0, 0);
    const MeterCoefficients& c = m.module.coefficientCache.get(1, m.module.getSampleRate());
    EXPECT_EQ(bitsOf(c.attack), bitsOf(0.9986670223249372));
    EXPECT_EQ(bitsOf(c.release), bitsOf(0.9999651148593293));
}

TEST(MeterRoutine, StepResponses) {
    struct Row {
        const char* why;
        int16_t ballistics;
        double startPower;
        float sample;
        int32_t samples;
        double power;  // as printed to seven significant digits
    };
    // From power 0 with sample 1, n steps leave 1 − c^n; from power 1 with sample 0 they leave
    // c^n. With c taken from the table, both reach 1/e of the gap at the stated sample counts.
    const Row rows[] = {
        {"VU rises to 1-1/e in one time constant", 0, 0.0, 1.0f, 4410, 0.6321206},
        {"PPM attack is 17 ms", 1, 0.0, 1.0f, 750, 0.6322677},
        {"Peak releases to 1/e in 30 ms", 2, 1.0, 0.0f, 1323, 0.3678794},
        {"PPM releases to 1/e in 650 ms", 1, 1.0, 0.0f, 28665, 0.3678794},
    };
    for (const Row& r : rows) {
        Meter m(r.ballistics, 0);
        m.module.power = r.startPower;
        m.feed(r.sample, r.samples);
        // A tolerance of half a unit in the seventh significant digit matches values printed to
        // seven digits.
        EXPECT_NEAR(m.module.power, r.power, 0.5e-7) << r.why;
    }
    Meter vu(0, 0);
    // The amplitude form is the square root of power: sqrt(0.6321206) = 0.7950601.
    EXPECT_EQ(vu.feed(1.0f, 4410), 0.7950601f) << "square-root reading of 1-1/e";
}

TEST(MeterRoutine, OutputFormsOfKnownLevels) {
    // One Peak sample from silence makes power exactly the square.
    struct Row {
        double power;
        float amplitude, level, headroomAmplitude, headroomLevel;
    };
    // Level reads 1 + log10(power), for example 1 + log10(0.25) = 0.39794. Headroom amplitude is 1
    // − amplitude, and headroom level is the level of 1 − power, so 1 + log10(0.75) = 0.87506127.
    // Zero in either level form reads −1000.
    const Row rows[] = {
        {0.0, 0.0f, -1000.0f, 1.0f, 1.0f},
        {0.01, 0.1f, -1.0f, 0.9f, 0.9956352f},
        {0.25, 0.5f, 0.39794f, 0.5f, 0.87506127f},
        {0.5, 0.70710677f, 0.69897f, 0.29289323f, 0.69897f},
        // Full scale: no headroom left reads like silence in the level form.
        {1.0, 1.0f, 1.0f, 0.0f, -1000.0f},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(bitsOf(meterOutput(r.power, OutputForm::Amplitude)), bitsOf(r.amplitude)) << r.power;
        EXPECT_EQ(bitsOf(meterOutput(r.power, OutputForm::Level)), bitsOf(r.level)) << r.power;
        EXPECT_EQ(bitsOf(meterOutput(r.power, OutputForm::HeadroomAmplitude)), bitsOf(r.headroomAmplitude))
            << r.power;
        EXPECT_EQ(bitsOf(meterOutput(r.power, OutputForm::HeadroomLevel)), bitsOf(r.headroomLevel)) << r.power;
    }
}

TEST(MeterRoutine, SelectorsChooseTheForm) {
    struct Row {
        int16_t ballistics, outputType;
        OutputForm form;
    };
    // outputType 0 picks an amplitude form and any other value (1, 5, −1) a level form; ballistics
    // 3 selects the headroom variants, and every other value, 7 and −1 included, the plain ones.
    const Row rows[] = {
        {0, 0, OutputForm::Amplitude},         {0, 1, OutputForm::Level},
        {2, 5, OutputForm::Level},             {2, -1, OutputForm::Level},
        {3, 0, OutputForm::HeadroomAmplitude}, {3, 1, OutputForm::HeadroomLevel},
        {7, 0, OutputForm::Amplitude},         {-1, 1, OutputForm::Level},
    };
    for (const Row& r : rows)
        EXPECT_EQ(outputForm(r.ballistics, r.outputType), r.form) << r.ballistics << "/" << r.outputType;
}

TEST(MeterRoutine, EdgeSamples) {
    struct Row {
        const char* why;
        int16_t ballistics, outputType;
        double startPower;
        float sample;
        double power;
        float output;
    };
    // Squares above 1 and ±inf are capped at power 1.0, even under PPM and VU smoothing; a NaN
    // sample leaves power where it stood, so the output repeats the old reading.
    const Row rows[] = {
        {"one Peak sample of 0.5 from silence", 2, 0, 0.0, 0.5f, 0.25, 0.5f},
        {"same in the level form", 2, 1, 0.0, 0.5f, 0.25, 0.39794f},
        {"above full scale hits the ceiling", 3, 0, 0.0, 1.5f, 1.0, 0.0f},
        {"clipping leaves no headroom", 3, 1, 0.0, 1.5f, 1.0, -1000.0f},
        {"+inf is a clipping sample", 2, 0, 0.0, kInf, 1.0, 1.0f},
        {"-inf too", 1, 0, 0.3, -kInf, 1.0, 1.0f},
        {"+inf under VU", 0, 0, 0.0, kInf, 1.0, 1.0f},
        {"digital silence stays exactly zero", 0, 0, 0.0, 0.0f, 0.0, 0.0f},
        {"silence in the level form", 1, 1, 0.0, 0.0f, 0.0, -1000.0f},
        {"silence in the headroom forms", 3, 0, 0.0, 0.0f, 0.0, 1.0f},
        {"silence in the headroom level form", 3, 1, 0.0, 0.0f, 0.0, 1.0f},
        {"a NaN sample holds the level", 0, 0, 0.25, kNaN, 0.25, 0.5f},
        {"a NaN sample holds it under Peak too", 2, 1, 0.25, kNaN, 0.25, 0.39794f},
    };
    for (const Row& r : rows) {
        Meter m(r.ballistics, r.outputType);
        m.module.power = r.startPower;
        const float y = m.feed(r.sample, 1);
        EXPECT_EQ(bitsOf(m.module.power), bitsOf(r.power)) << r.why;
        EXPECT_EQ(bitsOf(y), bitsOf(r.output)) << r.why;
    }
}

// After a NaN, power is still 0.25 and a following sample of 1.0 is taken at once under Peak's
// zero attack.
TEST(MeterRoutine, ANaNSampleDoesNotBlindTheMeter) {
    Meter m(2, 0);
    m.feed(0.5f, 1);
    m.feed(kNaN, 1);
    EXPECT_EQ(m.module.power, 0.25);
    EXPECT_EQ(m.feed(1.0f, 1), 1.0f) << "the next ordinary sample is metered";
}

TEST(MeterRoutine, InfiniteSampleAgainstAUnitCoefficientIsHeld) {
    // An infinite rate makes every coefficient exactly 1.0 (no change at all);
    // inf * 0 would make power NaN, so the step is dropped instead.
    Meter m(0, 0);
    m.module.power = 0.25;
    // At a rate of 3e38 every time constant spans so many samples that the coefficient rounds to
    // exactly 1.0.
    m.module.setSampleRate(3.0e38f);
    ASSERT_EQ(meterCoefficients(0, 3.0e38f).attack, 1.0);
    m.feed(kInf, 4);
    EXPECT_EQ(m.module.power, 0.25);
}

TEST(MeterRoutine, DecayReachesExactSilence) {
    // Without the floor a decay would stick at subnormal levels forever.
    Meter m(2, 1);
    // One Peak sample of 1.0 sets power to 1 before the six-second run of zeros.
    m.feed(1.0f, 1);
    const float last = m.feed(0.0f, 44100 * 6);
    EXPECT_EQ(m.module.power, 0.0);
    EXPECT_EQ(last, -1000.0f);
    // Every output must be exactly zero or a normal value; a subnormal would mean the decay
    // lingered below the floor.
    for (float y : m.out) EXPECT_TRUE(y == 0.0f || std::fpclassify(y) != FP_SUBNORMAL);

    // Just above the floor the level is kept, just below it is gone.
    const MeterCoefficients halve{0.0, 0.5};
    // The floor lies at 2^-252: a result of 2^-252 is kept, while 2^-253, whether from halving
    // 2^-252 or from 1.0 times 2^-253, is flushed to 0.
    EXPECT_EQ(smoothPower(0x1p-251, 0.0f, halve), 0x1p-252);
    EXPECT_EQ(smoothPower(0x1p-252, 0.0f, halve), 0.0);
    EXPECT_EQ(smoothPower(1.0, 0.0f, MeterCoefficients{0.0, 0x1p-253}), 0.0);
}

TEST(MeterRoutine, SliceBoundariesKeepTheLevel) {
    // A switch of ballistics between calls smooths on from where power stood.
    Meter m(2, 0);
    m.feed(1.0f, 1);
    ASSERT_EQ(m.module.power, 1.0);
    // The ballistics change takes effect on the next call without resetting power.
    m.module.ballistics = 0;
    m.feed(0.0f, 1);
    // Power 1 after one VU step on a zero sample is 1 × 0.9997732683378947, exactly the VU release
    // coefficient.
    EXPECT_EQ(bitsOf(m.module.power), bitsOf(0.9997732683378947));
}

TEST(MeterRoutine, NothingIsTouchedWithoutFramesOrBuffers) {
    Meter m(0, 0);
    m.module.power = 0.5;
    std::vector<float> in(4, 1.0f), out(4, 7.0f);
    m.module.inputBuffer = in.data();
    m.module.outputBuffer = out.data();
    // Zero and negative frame counts both leave power and every output slot untouched.
    for (int32_t frames : {0, -5}) {
        m.module.processMeter(0, frames);
        EXPECT_EQ(m.module.power, 0.5);
        EXPECT_EQ(out, std::vector<float>(4, 7.0f));
    }
    // A missing buffer on either side makes the whole call a no-op, even with frames to process.
    m.module.outputBuffer = nullptr;
    m.module.processMeter(0, 4);
    EXPECT_EQ(m.module.power, 0.5) << "no output buffer: nothing read";
    m.module.outputBuffer = out.data();
    m.module.inputBuffer = nullptr;
    m.module.processMeter(0, 4);
    EXPECT_EQ(m.module.power, 0.5) << "no input buffer: nothing written";
    EXPECT_EQ(out, std::vector<float>(4, 7.0f));
}

TEST(MeterRoutine, InPlaceEqualsSeparateBuffers) {
    std::vector<float> signal;
    // A sine whose amplitude ramps from 0 to nearly 1 every 300 samples, so rises and falls
    // exercise both attack and release.
    for (int i = 0; i < 1000; ++i) signal.push_back(static_cast<float>(std::sin(i * 0.05) * (i % 300) / 300.0));
    for (int16_t ballistics : {0, 1, 2, 3}) {
        for (int16_t outputType : {0, 1}) {
            LevelMeterModule separate(nullptr), inPlace(nullptr);
            for (LevelMeterModule* m : {&separate, &inPlace}) {
                m->ballistics = ballistics;
                m->outputType = outputType;
            }
            std::vector<float> in = signal, out(signal.size()), shared = signal;
            separate.inputBuffer = in.data();
            separate.outputBuffer = out.data();
            // Equal output means the routine never reads an input slot after writing it.
            inPlace.inputBuffer = inPlace.outputBuffer = shared.data();
            separate.processMeter(0, 1000);
            inPlace.processMeter(0, 1000);
            EXPECT_EQ(out, shared) << ballistics << "/" << outputType;
        }
    }
}

TEST(MeterRoutine, OffsetAddressesTheSlice) {
    Meter m(2, 0);
    std::vector<float> in = {9.0f, 9.0f, 0.5f, 9.0f}, out(4, -2.0f);
    m.module.inputBuffer = in.data();
    m.module.outputBuffer = out.data();
    // Offset 2 with one frame touches only index 2; the 9.0 values elsewhere would clip to 1.0 if
    // they were read.
    m.module.processMeter(2, 1);
    EXPECT_EQ(out, (std::vector<float>{-2.0f, -2.0f, 0.5f, -2.0f}));
}

TEST(MeterModule, MembersStartAtZero) {
    LevelMeterModule m(nullptr);
    EXPECT_EQ(m.inputBuffer, nullptr);
    EXPECT_EQ(m.outputBuffer, nullptr);
    EXPECT_EQ(bitsOf(m.power), bitsOf(0.0));
    EXPECT_EQ(m.ballistics, 0);
    EXPECT_EQ(m.outputType, 0);
    EXPECT_EQ(m.staticCountdown, 0);
}

}  // namespace
}  // namespace levelscope

namespace levelscope {
namespace {

TEST(MeterModule, CountdownStopsAtTheLeastValue) {
    // Two billion samples without a restart must not wrap round to "far from
    // sleep".
    struct Row {
        int32_t start, frames, after;
    };
    // The countdown subtracts frames but saturates at INT32_MIN: 0 − 256 gives −256, while min +
    // 10 − 256 stops at min instead of wrapping to a large positive value.
    const Row rows[] = {
        {0, 256, -256},
        {std::numeric_limits<int32_t>::min() + 10, 256, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<int32_t>::min(), 1, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()},
    };
    for (const Row& r : rows) {
        LevelMeterModule m(nullptr);
        m.staticCountdown = r.start;
        m.processMeterCountdown(0, r.frames);  // no buffers: metering reads nothing
        EXPECT_EQ(m.staticCountdown, r.after) << r.start << " - " << r.frames;
    }
}

}  // namespace
}  // namespace levelscope
