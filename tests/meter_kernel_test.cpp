// The fast meter kernels against the plain per-sample transcription in
// reference_kernel.h: every output, every power and every coefficient must
// have the same bits, on every kernel path this
// processor runs and through the module's own routine.
//
// The long run is sized by LEVELSCOPE_KERNEL_SAMPLES (samples compared per
// path; 10^6 unless set). The CI stage tools/test.d/60-kernel.sh runs 10^8
// in an optimised build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/bits.h"
#include "meter/exact_math.h"
#include "meter/level_meter_module.h"
#include "meter/meter_kernel.h"
#include "meter/meter_math.h"
#include "reference_kernel.h"
#include "support/splitmix.h"

namespace levelscope {
namespace {

using reference::ReferenceMeter;
using reference::referenceSlice;
using reference::referenceSteps;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kDNaN = std::numeric_limits<double>::quiet_NaN();

class Random : public SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    double symmetric() { return 2.0 * unit() - 1.0; }  // [-1, 1)
    bool chance(int32_t oneIn) { return below(oneIn) == 0; }
};

std::vector<kernel::Path> runnablePaths() {
    std::vector<kernel::Path> paths{kernel::Path::Baseline};
    if (kernel::available(kernel::Path::Avx2)) paths.push_back(kernel::Path::Avx2);
    return paths;
}

const char* pathName(kernel::Path p) { return p == kernel::Path::Avx2 ? "AVX2" : "baseline"; }

int64_t samplesToCompare() {
    const char* text = std::getenv("LEVELSCOPE_KERNEL_SAMPLES");
    if (text == nullptr || *text == '\0') return 1000000;
    const long long n = std::strtoll(text, nullptr, 10);
    return n > 0 ? n : 1000000;
}

// Outputs match when their bits do; a NaN output only has to be NaN again.
bool sameOutput(float expected, float actual) {
    if (std::isnan(expected)) return std::isnan(actual);
    return bitsOf(expected) == bitsOf(actual);
}

// ---------------------------------------------------------------------------
// Signals.

enum class Segment { Noise, Sine, Silence, BurstAndDecay, AboveFullScale, Tiny, Steady, Count };

const char* segmentName(Segment s) {
    switch (s) {
        case Segment::Noise: return "noise";
        case Segment::Sine: return "sine";
        case Segment::Silence: return "silence";
        case Segment::BurstAndDecay: return "burst and decay";
        case Segment::AboveFullScale: return "above full scale";
        case Segment::Tiny: return "tiny and subnormal";
        case Segment::Steady: return "steady";
        default: return "?";
    }
}

// Levels from 40 dB above full scale down to where samples are subnormal or
// square to zero.
double randomAmplitude(Random& r) {
    const double dB = 40.0 - 900.0 * r.unit() * r.unit();
    return std::pow(10.0, dB / 20.0);
}

void appendSegment(Random& r, Segment kind, int32_t length, std::vector<float>& out) {
    switch (kind) {
        case Segment::Noise: {
            const double a = randomAmplitude(r);
            for (int32_t i = 0; i < length; ++i) out.push_back(static_cast<float>(a * r.symmetric()));
            break;
        }
        case Segment::Sine: {
            const double a = r.chance(3) ? 1.0 : randomAmplitude(r);
            const double w = 3.14159 * r.unit() * r.unit(), phase = 6.28 * r.unit();
            for (int32_t i = 0; i < length; ++i) out.push_back(static_cast<float>(a * std::sin(w * i + phase)));
            break;
        }
        case Segment::Silence: {
            const float zero = r.chance(2) ? 0.0f : -0.0f;
            out.insert(out.end(), static_cast<size_t>(length), zero);
            break;
        }
        case Segment::BurstAndDecay: {
            // A short loud burst, then enough silence for fast releases (low
            // rates) to reach the floor and fall to exactly zero.
            const double a = r.chance(2) ? 1.0 : randomAmplitude(r);
            const int32_t burst = 1 + r.below(length / 8 + 1);
            for (int32_t i = 0; i < length; ++i)
                out.push_back(i < burst ? static_cast<float>(a * r.symmetric()) : 0.0f);
            break;
        }
        case Segment::AboveFullScale: {
            for (int32_t i = 0; i < length; ++i) {
                float x;
                switch (r.below(6)) {
                    case 0: x = 1.0f; break;
                    case 1: x = std::nextafter(1.0f, 2.0f); break;
                    case 2: x = std::nextafter(1.0f, 0.0f); break;
                    case 3: x = static_cast<float>(std::pow(10.0, 20.0 * r.unit())); break;
                    case 4: x = 2.0e19f * static_cast<float>(r.unit()); break;  // squares overflow to +inf
                    default: x = static_cast<float>(1.0 + 4.0 * r.unit()); break;
                }
                out.push_back(r.chance(2) ? x : -x);
            }
            break;
        }
        case Segment::Tiny: {
            for (int32_t i = 0; i < length; ++i) {
                float x;
                switch (r.below(4)) {
                    case 0: x = static_cast<float>(0x1p-149 * r.below(1 << 23)); break;  // subnormal
                    case 1: x = static_cast<float>(0x1p-75 * (0.5 + r.unit())); break;  // squares near underflow
                    case 2: x = static_cast<float>(0x1p-126 * (1.0 + r.unit())); break;  // smallest normals
                    default: x = static_cast<float>(1e-30 * r.symmetric()); break;
                }
                out.push_back(r.chance(2) ? x : -x);
            }
            break;
        }
        case Segment::Steady: {
            // A constant: power settles on its square, to the last bit.
            const float x = r.chance(3) ? 1.0f : static_cast<float>(randomAmplitude(r));
            out.insert(out.end(), static_cast<size_t>(length), x);
            break;
        }
        default:
            break;
    }
    // NaN and infinities turn up anywhere.
    if (r.chance(4)) {
        const int32_t count = 1 + r.below(4);
        const size_t start = out.size() - static_cast<size_t>(length);
        for (int32_t j = 0; j < count; ++j) {
            const float special = r.chance(2) ? kNaN : (r.chance(2) ? kInf : -kInf);
            out[start + static_cast<size_t>(r.below(length))] = special;
        }
    }
}

// Slices of 1 to 4096 samples, the short ones most often (hosts cut blocks
// at every event).
int32_t randomSliceLength(Random& r) {
    switch (r.below(4)) {
        case 0: return 1 + r.below(8);
        case 1: return 1 + r.below(64);
        case 2: return 1 + r.below(512);
        default: return 1 + r.below(4096);
    }
}

struct Rate {
    float hz;
    const char* why;
};
const Rate kRates[] = {
    {44100.0f, "the default"},
    {48000.0f, "common"},
    {96000.0f, "high"},
    {768000.0f, "highest in use"},
    {22050.25f, "not a whole number"},
    {8000.0f, "low: decays reach the floor quickly"},
    {1000.0f, "lower"},
    {1.0f, "1 Hz: coefficients far from 1"},
    {0.25f, "below 1 Hz: coefficients near 0"},
    {0.0f, "no smoothing: both coefficients exactly 0.0"},
    {1e-30f, "tiny: exp of a huge negative number, exactly 0.0"},
    {3.0e38f, "huge: coefficients exactly 1.0, inf * 0 holds the power"},
};

const int16_t kBallistics[] = {0, 1, 2, 3, 7, -1};  // VU, PPM, Peak, Headroom, two unknowns
const int16_t kOutputTypes[] = {0, 1, 5};

// The hash TheSameStreamHasTheSameBitsInEveryBuild pins.
constexpr uint64_t kStreamHash = 0x9fd41b2cd1bd9444ull;

// One thing being checked against the reference: a kernel path with its own
// state, or the module's own routine.
struct Subject {
    std::string name;
    bool module = false;
    kernel::Path path = kernel::Path::Baseline;
    double power = 0.0;
    float lastSquare = 0.0f;
    LevelMeterModule* meter = nullptr;
};

TEST(MeterKernel, SameBitsAsTheReferenceOnAVariedStream) {
    const int64_t target = samplesToCompare();
    Random r(0x5EED1E7E15C0FFEEull);

    LevelMeterModule meter(nullptr);
    std::vector<Subject> subjects;
    for (kernel::Path p : runnablePaths()) subjects.push_back(Subject{pathName(p), false, p, 0.0, 0.0f, nullptr});
    subjects.push_back(Subject{"module", true, kernel::Path::Baseline, 0.0, 0.0f, &meter});

    ReferenceMeter ref;
    std::vector<float> signal, refBuffer, refOut, buffer, out;
    int64_t compared = 0, slices = 0;
    while (compared < target) {
        if (slices == 0 || r.chance(3)) {
            ref.ballistics = kBallistics[r.below(6)];
            ref.outputType = kOutputTypes[r.below(3)];
            // Mostly ordinary rates; the odd ones often enough to matter.
            ref.sampleRate = kRates[r.chance(2) ? r.below(5) : r.below(12)].hz;
            meter.ballistics = ref.ballistics;
            meter.outputType = ref.outputType;
            meter.setSampleRate(ref.sampleRate);
        }
        const Segment kind = static_cast<Segment>(r.below(static_cast<int32_t>(Segment::Count)));
        const int32_t length = kind == Segment::BurstAndDecay ? 1000 + r.below(60000) : 1 + r.below(20000);
        signal.clear();
        appendSegment(r, kind, length, signal);

        for (int32_t at = 0; at < length;) {
            const int32_t n = std::min(randomSliceLength(r), length - at);
            const bool inPlace = r.chance(4);
            const float* slice = signal.data() + at;

            refBuffer.assign(slice, slice + n);
            refOut.assign(static_cast<size_t>(n), 0.0f);
            referenceSlice(ref, refBuffer.data(), inPlace ? refBuffer.data() : refOut.data(), n);
            const std::vector<float>& expected = inPlace ? refBuffer : refOut;

            for (Subject& s : subjects) {
                buffer.assign(slice, slice + n);
                out.assign(static_cast<size_t>(n), 0.0f);
                float* target = inPlace ? buffer.data() : out.data();
                double attack, release, power;
                float lastSquare;
                if (s.module) {
                    s.meter->inputBuffer = buffer.data();
                    s.meter->outputBuffer = target;
                    s.meter->processMeter(0, n);
                    // What the routine used: its cache's entry for this pair.
                    const MeterCoefficients& used = s.meter->coefficientCache.get(ref.ballistics, ref.sampleRate);
                    attack = used.attack;
                    release = used.release;
                    power = s.meter->power;
                    lastSquare = s.meter->lastSquare;
                } else {
                    const MeterCoefficients c = meterCoefficients(ref.ballistics, ref.sampleRate);
                    kernel::meterSlice(s.path, s.power, s.lastSquare, c,
                                       outputForm(ref.ballistics, ref.outputType), buffer.data(), target, n);
                    attack = c.attack;
                    release = c.release;
                    power = s.power;
                    lastSquare = s.lastSquare;
                }
                std::ostringstream where;
                where << s.name << ", " << segmentName(kind) << ", ballistics " << ref.ballistics << ", type "
                      << ref.outputType << ", rate " << ref.sampleRate << ", slice " << slices << " of " << n
                      << (inPlace ? " in place" : "");
                ASSERT_EQ(bitsOf(attack), bitsOf(ref.attackCoefficient)) << where.str();
                ASSERT_EQ(bitsOf(release), bitsOf(ref.releaseCoefficient)) << where.str();
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(sameOutput(expected[static_cast<size_t>(i)], target[i]))
                        << where.str() << ", sample " << i << ": " << target[i] << " instead of "
                        << expected[static_cast<size_t>(i)] << ", input " << slice[i];
                ASSERT_EQ(bitsOf(power), bitsOf(ref.power)) << where.str();
                ASSERT_EQ(bitsOf(lastSquare), bitsOf(ref.lastSquare)) << where.str();
            }
            at += n;
            compared += n;
            ++slices;
        }
    }
    RecordProperty("samples", std::to_string(compared));
    std::printf("compared %lld samples in %lld slices on %zu subjects\n", static_cast<long long>(compared),
                static_cast<long long>(slices), subjects.size());
}

// The same stream must give the same bits in every build (64-bit, 32-bit,
// the Windows DLL's compiler): one hash of every output, power and
// coefficient of a fixed session through the module's routine, pinned here.
// Each build's kernels equal its reference above; this pins the builds to
// one another.
TEST(MeterKernel, TheSameStreamHasTheSameBitsInEveryBuild) {
    Random r(0xB17B17B17ull);
    LevelMeterModule meter(nullptr);
    uint64_t hash = 0xCBF29CE484222325ull;
    auto mix = [&hash](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (v >> (8 * i)) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    };
    std::vector<float> signal, out;
    int64_t samples = 0;
    for (int segment = 0; segment < 120; ++segment) {
        meter.ballistics = kBallistics[r.below(6)];
        meter.outputType = kOutputTypes[r.below(3)];
        meter.setSampleRate(kRates[r.below(12)].hz);
        const Segment kind = static_cast<Segment>(r.below(static_cast<int32_t>(Segment::Count)));
        const int32_t length = 1 + r.below(6000);
        signal.clear();
        appendSegment(r, kind, length, signal);
        out.assign(signal.size(), 0.0f);
        for (int32_t at = 0; at < length;) {
            const int32_t n = std::min(randomSliceLength(r), length - at);
            meter.inputBuffer = signal.data() + at;
            meter.outputBuffer = out.data() + at;
            meter.processMeter(0, n);
            const MeterCoefficients& used = meter.coefficientCache.get(meter.ballistics, meter.getSampleRate());
            mix(bitsOf(used.attack));
            mix(bitsOf(used.release));
            mix(bitsOf(meter.power));
            mix(bitsOf(meter.lastSquare));
            at += n;
        }
        for (float y : out) mix(std::isnan(y) ? 0x7FC00000u : bitsOf(y));
        samples += length;
    }
    std::printf("hash %016llx over %lld samples\n", static_cast<unsigned long long>(hash),
                static_cast<long long>(samples));
    EXPECT_EQ(hash, kStreamHash);
}

// States the module never reaches but meterSlice accepts, and coefficients
// at the edges of what rates give: the kernels must agree with the rule, on
// digital silence and on a stretch of signal, each twice in turn.
TEST(MeterKernel, UnusualStatesFollowTheRule) {
    struct Row {
        const char* why;
        double power, attack, release;
    };
    const Row rows[] = {
        {"power NaN stays NaN", kDNaN, 0.5, 0.9},
        {"power NaN under an attack of 0", kDNaN, 0.0, 0.9},
        {"negative power", -1.0, 0.5, 0.9},
        {"power above full scale", 2.0, 0.0, 0.9},
        {"infinite power", std::numeric_limits<double>::infinity(), 0.5, 0.5},
        {"infinite power under an attack of 0", std::numeric_limits<double>::infinity(), 0.0, 0.9},
        {"negative infinite power", -std::numeric_limits<double>::infinity(), 0.0, 0.9},
        {"subnormal power", 1e-310, 0.0, 0.999},
        {"negative zero power", -0.0, 0.3, 0.3},
        {"negative zero power under Peak", -0.0, 0.0, 0.999},
        {"power just below the floor", 0x1p-253, 0.0, 0.999},
        {"power exactly at the floor", 0x1p-252, 0.0, 0.5},
        {"full scale", 1.0, 0.9, 0.99},
        {"an ordinary small attack", 0.25, 0.3, 0.9},
        {"an attack next to 0", 0.25, 0x1p-1074, 0.9},
        {"coefficients exactly 1.0", 0.25, 1.0, 1.0},
        {"coefficients exactly 1.0 from silence: power stays 0", 0.0, 1.0, 1.0},
        {"attack 0, release 1", 0.25, 0.0, 1.0},
        {"coefficient above 1", 0.25, 1.5, 0.2},
        {"negative coefficient", 0.25, -0.5, 0.5},
        {"NaN attack", 0.25, kDNaN, 0.3},
        {"NaN release", 0.25, 0.0, kDNaN},
        {"infinite release", 0.25, 0.0, std::numeric_limits<double>::infinity()},
        {"negative zero attack", 0.25, -0.0, 0.0},
        {"tiny release drives decays below the floor", 0.5, 0.0, 0x1p-253},
    };
    Random r(7);
    std::vector<float> in;
    for (int i = 0; i < 300; ++i) {
        float x = static_cast<float>(r.symmetric() * (i % 50 < 25 ? 1.0 : 1e-3));
        if (i % 97 == 13) x = kNaN;
        if (i % 89 == 40) x = kInf;
        if (i >= 200 && i < 260) x = 0.0f;
        in.push_back(x);
    }
    const std::vector<float> silence(300, 0.0f);
    for (const Row& row : rows) {
        for (int16_t ballistics : {0, 3}) {
            for (int16_t outputType : {0, 1}) {
                const OutputForm form = outputForm(ballistics, outputType);
                for (int32_t n : {1, 3, 4, 7, 300}) {
                    double refPower = row.power;
                    float refLast = 0.5f;
                    std::vector<double> powers(kernel::available(kernel::Path::Avx2) ? 2 : 1, row.power);
                    std::vector<float> lasts(powers.size(), 0.5f);
                    const std::vector<float>* parts[] = {&silence, &in, &silence, &in};
                    for (const std::vector<float>* part : parts) {
                        std::vector<float> expected(static_cast<size_t>(n));
                        referenceSteps(refPower, refLast, row.attack, row.release, ballistics, outputType,
                                       part->data(), expected.data(), n);
                        for (kernel::Path path : runnablePaths()) {
                            double& power = powers[static_cast<size_t>(path)];
                            float& last = lasts[static_cast<size_t>(path)];
                            std::vector<float> out(static_cast<size_t>(n));
                            kernel::meterSlice(path, power, last, MeterCoefficients{row.attack, row.release}, form,
                                               part->data(), out.data(), n);
                            for (int32_t i = 0; i < n; ++i)
                                ASSERT_TRUE(
                                    sameOutput(expected[static_cast<size_t>(i)], out[static_cast<size_t>(i)]))
                                    << row.why << ", " << pathName(path) << ", form " << static_cast<int>(form)
                                    << ", sample " << i << " of " << n;
                            if (!std::isnan(refPower)) EXPECT_EQ(bitsOf(power), bitsOf(refPower)) << row.why;
                            else EXPECT_TRUE(std::isnan(power)) << row.why;
                            EXPECT_EQ(bitsOf(last), bitsOf(refLast)) << row.why << ", " << pathName(path);
                        }
                    }
                }
            }
        }
    }
}

// The recurrence alone leaves power and lastSquare exactly as the full slice.
TEST(MeterKernel, RecurrenceAloneLeavesTheSameState) {
    Random r(11);
    std::vector<float> in(5000), out(5000);
    for (auto& x : in) x = static_cast<float>(r.symmetric() * (r.chance(10) ? 3.0 : 0.3));
    in[100] = kNaN;
    std::fill(in.begin() + 3000, in.end(), 0.0f);
    for (int16_t ballistics : {0, 1, 2}) {
        for (float rate : {44100.0f, 100.0f, 3.0e38f}) {
            const MeterCoefficients c = meterCoefficients(ballistics, rate);
            for (kernel::Path path : runnablePaths()) {
                double fullPower = 0.0, alonePower = 0.0;
                float fullLast = 0.0f, aloneLast = 0.0f;
                for (int32_t at = 0, n = 1; at < 5000; at += n, n = n * 3 % 1000 + 1) {
                    const int32_t len = std::min<int32_t>(n, 5000 - at);
                    kernel::meterSlice(path, fullPower, fullLast, c, OutputForm::Level, in.data() + at,
                                       out.data() + at, len);
                    kernel::powerSlice(path, alonePower, aloneLast, c, in.data() + at, len);
                    ASSERT_EQ(bitsOf(alonePower), bitsOf(fullPower)) << pathName(path) << " at " << at;
                    ASSERT_EQ(bitsOf(aloneLast), bitsOf(fullLast)) << pathName(path) << " at " << at;
                }
            }
        }
    }
}

// Output ahead of input in the same memory: each step must read the sample
// an earlier step has just written, exactly as the sample-by-sample rule does.
TEST(MeterKernel, OverlappingBuffersBehaveLikeTheRule) {
    const int32_t n = 600;
    for (int32_t shift : {1, 2, 3, 4, 5, 131, 599, -1, -4, -7, -300}) {
        for (int16_t outputType : {0, 1}) {
            const int16_t ballistics = 1;
            std::vector<float> memory(static_cast<size_t>(n + 1200));
            Random r(static_cast<uint64_t>(shift + 1000));
            for (auto& x : memory) x = static_cast<float>(0.7 * r.symmetric());
            const size_t inAt = 600;
            const size_t outAt = static_cast<size_t>(static_cast<int64_t>(inAt) + shift);

            std::vector<float> expected = memory;
            ReferenceMeter ref;
            ref.ballistics = ballistics;
            ref.outputType = outputType;
            referenceSlice(ref, expected.data() + inAt, expected.data() + outAt, n);

            for (kernel::Path path : runnablePaths()) {
                std::vector<float> actual = memory;
                double power = 0.0;
                float last = 0.0f;
                kernel::meterSlice(path, power, last, meterCoefficients(ballistics, 44100.0f),
                                   outputForm(ballistics, outputType), actual.data() + inAt, actual.data() + outAt,
                                   n);
                for (size_t i = 0; i < memory.size(); ++i)
                    ASSERT_TRUE(sameOutput(expected[i], actual[i]))
                        << pathName(path) << ", shift " << shift << ", type " << outputType << ", element " << i;
                EXPECT_EQ(bitsOf(power), bitsOf(ref.power)) << pathName(path) << ", shift " << shift;
            }
        }
    }
}

// Slices of one to eight samples, as hosts cut them at every event: below a
// group of four the kernels step and read each sample on its own, from four
// on they run the chain. Every ballistics and output type over slices of
// every such length, on signals that lead the short route into each of its
// cases, with the power and the last square compared after every slice so
// that a wrong state shows where it arises. (Readings next to a float
// rounding boundary, which the exact routine must decide, come below.)
TEST(MeterKernel, ShortSlicesMatchTheRule) {
    struct Row {
        Segment signal;
        float rate;
        double startPower;
        float middle;  // the sample put in the middle of the signal
        const char* why;
    };
    const Row rows[] = {
        {Segment::Noise, 44100.0f, 0.0, kNaN,
         "ordinary levels, where nearly every reading settles by the fast route; a NaN sample is held over"},
        {Segment::Sine, 0.0f, 0.0, 0.5f, "no smoothing: each power is the sample's square"},
        {Segment::BurstAndDecay, 8.0f, 0.0, 0.0f, "a low rate, so that decays reach the floor and snap to zero"},
        {Segment::Silence, 1000.0f, 0x1p-251, 0.0f,
         "silence from just above the floor: the decay snaps to zero, the plain level reads silence from then on"},
        {Segment::AboveFullScale, 44100.0f, 0.5, -kInf,
         "the ceiling: full scale reads 1 in the plain level and silence in the headroom level"},
        {Segment::Tiny, 44100.0f, 0.0, 0.0f, "squares that vanish or are subnormal, from silence"},
        {Segment::Steady, 44100.0f, 1.0, 1.0f, "a constant from full scale, settling on its square"},
        {Segment::Noise, 3.0e38f, 0.25, kInf,
         "coefficients exactly 1.0: the power holds, also where 0 times an infinite square is NaN"},
    };
    constexpr int32_t kLength = 1200;
    uint64_t seed = 1;
    for (const Row& row : rows) {
        Random r(seed++);
        std::vector<float> signal;
        appendSegment(r, row.signal, kLength, signal);
        signal[kLength / 2] = row.middle;  // inside a slice, not at its start, for most lengths
        for (int16_t ballistics = 0; ballistics < 4; ++ballistics) {
            for (int16_t outputType : {0, 1}) {
                const MeterCoefficients c = meterCoefficients(ballistics, row.rate);
                const OutputForm form = outputForm(ballistics, outputType);
                for (int32_t n = 1; n <= 8; ++n) {
                    ReferenceMeter ref;
                    ref.power = row.startPower;
                    ref.ballistics = ballistics;
                    ref.outputType = outputType;
                    ref.sampleRate = row.rate;
                    LevelMeterModule meter(nullptr);
                    meter.setSampleRate(row.rate);
                    meter.ballistics = ballistics;
                    meter.outputType = outputType;
                    meter.power = row.startPower;
                    std::vector<Subject> subjects;
                    for (kernel::Path p : runnablePaths())
                        subjects.push_back(Subject{pathName(p), false, p, row.startPower, 0.0f, nullptr});
                    subjects.push_back(Subject{"module", true, kernel::Path::Baseline, 0.0, 0.0f, &meter});

                    for (int32_t at = 0, k = 0; at + n <= kLength; at += n, ++k) {
                        const bool inPlace = k % 2 == 1;
                        const float* slice = signal.data() + at;
                        std::vector<float> refIn(slice, slice + n), refOut(static_cast<size_t>(n));
                        referenceSlice(ref, refIn.data(), inPlace ? refIn.data() : refOut.data(), n);
                        const std::vector<float>& expected = inPlace ? refIn : refOut;
                        for (Subject& s : subjects) {
                            std::vector<float> in(slice, slice + n), out(static_cast<size_t>(n));
                            float* target = inPlace ? in.data() : out.data();
                            if (s.module) {
                                meter.inputBuffer = in.data();
                                meter.outputBuffer = target;
                                meter.processMeter(0, n);
                                s.power = meter.power;
                                s.lastSquare = meter.lastSquare;
                            } else {
                                kernel::meterSlice(s.path, s.power, s.lastSquare, c, form, in.data(), target, n);
                            }
                            std::ostringstream where;
                            where << s.name << ", " << row.why << ": ballistics " << ballistics << ", type "
                                  << outputType << ", slices of " << n << (inPlace ? " in place" : "")
                                  << ", the one from sample " << at;
                            for (int32_t i = 0; i < n; ++i)
                                ASSERT_TRUE(sameOutput(expected[static_cast<size_t>(i)], target[i]))
                                    << where.str() << ", sample " << i << ": " << target[i] << " instead of "
                                    << expected[static_cast<size_t>(i)];
                            ASSERT_EQ(bitsOf(s.power), bitsOf(ref.power)) << where.str();
                            ASSERT_EQ(bitsOf(s.lastSquare), bitsOf(ref.lastSquare)) << where.str();
                        }
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The output forms on their own, where the fast logarithm is most likely to
// be wrong: next to a rounding boundary of the float result.

std::vector<double> hardPowers() {
    std::vector<double> powers = {
        0.0, -0.0, 1.0, 0x1p-252, 0x1p-253, 0x1p-1022, 0x1p-1074, 1e-310, 0.1, 0.9, 0.5, 0.01, 1e-10, 1e-20,
        std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), std::nextafter(0.1, 0.0), std::nextafter(0.1, 1.0),
        2.0, 1e300, std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -1.0, -1e-300, kDNaN,
    };
    // Neighbourhoods of the readings 0 (power 0.1, or 0.9 in the headroom
    // form) and of full scale, where the reading's own precision is finest.
    for (double centre : {0.1, 0.9, 1.0, 0x1p-252, 0.5, 1e-9}) {
        double up = centre, down = centre;
        for (int i = 0; i < 300; ++i) {
            up = std::nextafter(up, 2.0);
            down = std::nextafter(down, 0.0);
            powers.push_back(up);
            powers.push_back(down);
        }
    }
    // Powers whose reading lies within a few double steps of the midpoint
    // between two floats: there the bound must send the value to the exact
    // routine, and a bound too tight would round it the wrong way.
    Random r(99);
    for (int i = 0; i < 4000; ++i) {
        const bool headroom = i % 2 == 1;
        const float f = static_cast<float>(headroom ? 1.0 - 3.0 * r.unit() : 1.0 - 76.0 * r.unit());
        const double half = (static_cast<double>(std::nextafter(f, 1e9f)) - f) / 2.0;
        const double mid = f + half;
        double p = std::pow(10.0, mid - 1.0);
        if (headroom) p = 1.0 - p;
        if (!(p > 0.0 && p < 1.0)) continue;
        for (int k = 0; k < 8; ++k) p = std::nextafter(p, 0.0);
        for (int k = 0; k < 16; ++k) {
            powers.push_back(p);
            p = std::nextafter(p, 2.0);
        }
    }
    // And plenty of ordinary ones, spread over the whole range in decibels.
    for (int i = 0; i < 200000; ++i) powers.push_back(std::pow(2.0, -252.0 * r.unit()));
    for (int i = 0; i < 100000; ++i) powers.push_back(r.unit());
    return powers;
}

TEST(MeterKernel, OutputFormsMatchTheScalarRoutine) {
    const std::vector<double> powers = hardPowers();
    const OutputForm forms[] = {OutputForm::Amplitude, OutputForm::Level, OutputForm::HeadroomAmplitude,
                                OutputForm::HeadroomLevel};
    for (kernel::Path path : runnablePaths()) {
        for (OutputForm form : forms) {
            std::vector<float> out(powers.size());
            kernel::meterOutputs(path, form, powers.data(), out.data(), static_cast<int32_t>(powers.size()));
            for (size_t i = 0; i < powers.size(); ++i)
                ASSERT_TRUE(sameOutput(meterOutput(powers[i], form), out[i]))
                    << pathName(path) << ", form " << static_cast<int>(form) << ", power " << std::hexfloat
                    << powers[i];
            // Runs of every length up to two groups: the partial group at the
            // end is padded and must not leak into the stored outputs.
            for (int32_t count = 1; count <= 9; ++count) {
                std::vector<float> some(static_cast<size_t>(count) + 4, 123.0f);
                kernel::meterOutputs(path, form, powers.data() + 40, some.data(), count);
                for (int32_t i = 0; i < count; ++i)
                    ASSERT_TRUE(sameOutput(meterOutput(powers[40 + static_cast<size_t>(i)], form),
                                           some[static_cast<size_t>(i)]));
                for (size_t i = static_cast<size_t>(count); i < some.size(); ++i) ASSERT_EQ(some[i], 123.0f);
            }
        }
    }
}

// Readings that sit exactly on, or a double step or two from, the midpoint
// between two adjacent floats. The kernels hand a reading to the exact
// routine when the fast one, widened by its error bound (kLevelRelativeError,
// kLevelAbsoluteError), straddles such a midpoint. The bound is set a few
// times wider than the fast route's worst error, so narrowing it by less
// than that margin changes no output at all; narrowed further, it goes wrong
// only when a reading falls this close to a midpoint and the fast error
// happens to be large there. Random powers seldom meet both at once: the
// long runs above let a bound eight times too tight through. Here every
// power is such a reading.

// The arguments v a form takes the logarithm of, indexed so that the reading
// log10(v) + 1 never decreases with the index (exactLog10 is correctly
// rounded, hence monotonic): every double in (0, 1] for the level form; for
// the headroom form v = 1 - power, which comes out exact only on multiples
// of 2^-53, so those are all the values it can meet.
struct ReadingAxis {
    bool headroom;

    double v(uint64_t i) const { return headroom ? static_cast<double>(i) * 0x1p-53 : doubleFromBits(i); }
    double power(uint64_t i) const { return headroom ? 1.0 - v(i) : v(i); }
    // The rule's reading before its rounding to float.
    double reading(uint64_t i) const { return exactLog10(v(i)) + 1.0; }

    uint64_t firstReaching(double y) const {
        uint64_t lo = 1, hi = headroom ? uint64_t{1} << 53 : bitsOf(1.0);
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (reading(mid) >= y) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    }
};

// Deep readings have long runs of powers that all read the midpoint itself;
// the two ends of such a run, next to the powers that read either side of
// it, stand for the whole run.
constexpr uint64_t kOnMidpoint = 64;
// Before and after the run: readings a step or two either side of the
// midpoint, which round to different floats.
constexpr uint64_t kAroundMidpoint = 4;
// Consecutive floats, so that a reading exactly on the midpoint rounds (to
// even) down at one and up at the next.
constexpr int kMidpointsPerRow = 64;

std::vector<double> powersAround(const ReadingAxis& axis, double midpoint) {
    const uint64_t first = axis.firstReaching(midpoint);
    const uint64_t end = axis.firstReaching(std::nextafter(midpoint, std::numeric_limits<double>::infinity()));
    std::vector<double> powers;
    auto take = [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) powers.push_back(axis.power(i));
    };
    if (end - first <= kOnMidpoint) {
        take(first - kAroundMidpoint, end + kAroundMidpoint);
    } else {
        take(first - kAroundMidpoint, first + kOnMidpoint / 2);
        take(end - kOnMidpoint / 2, end + kAroundMidpoint);
    }
    return powers;
}

TEST(MeterKernel, ReadingsOnAFloatRoundingBoundaryMatchTheScalarRoutine) {
    struct Row {
        OutputForm form;
        float from;  // the first of kMidpointsPerRow consecutive float readings
        const char* why;
    };
    const Row rows[] = {
        {OutputForm::Level, -0x1p-27f,
         "just below 0, about as near as midpoints still fall on the rule's grid: only the absolute term covers "
         "the error there, and log10(power) < -1 is rounded on a grid twice as coarse; the thinnest margin"},
        {OutputForm::Level, -0x1p-20f, "just below 0, further out"},
        {OutputForm::Level, 0x1p-20f, "just above 0, where log10(power) is rounded on the finer grid"},
        {OutputForm::Level, -0x1p-10f, "where the relative and the absolute term are equal"},
        {OutputForm::Level, -0.1505155f,
         "across an octave edge (mantissa sqrt(1/2) or sqrt(2)), where the polynomial's error peaks"},
        {OutputForm::Level, 0.1505145f, "across the octave edge above 0"},
        {OutputForm::Level, -0.451546f, "the next octave edge down: the same peak against a larger reading"},
        {OutputForm::Level, -20.0f, "deep: the relative term alone counts"},
        {OutputForm::Level, -70.0f, "near the floor of the chain's range"},
        {OutputForm::HeadroomLevel, -0x1p-20f,
         "power near 0.9: 1 - power is exact but coarse, so a reading meets a midpoint exactly only now and then"},
        {OutputForm::HeadroomLevel, 0x1p-20f, "power just below 0.9, where 10 (1 - power) is rounded"},
        {OutputForm::HeadroomLevel, -0.1505155f, "across an octave edge"},
        {OutputForm::HeadroomLevel, 0.1505145f, "across the octave edge above 0"},
        {OutputForm::HeadroomLevel, -0.451546f, "the next octave edge down"},
        {OutputForm::HeadroomLevel, -2.0f, "power near 0.99: few values of 1 - power per float"},
    };
    // With both coefficients exactly 1.0 the power holds whatever the
    // samples, so a slice meters one chosen power through the chain.
    const MeterCoefficients hold{1.0, 1.0};
    const float samples[8] = {0.5f, -0.25f, 0.75f, 0.0f, 1.0f, -1.0f, 0.125f, 0.5f};
    constexpr int32_t kFrames = 8;
    // Slices of one to eight samples step onto the chosen power P with their
    // first sample and hold it under a coefficient of 1.0 from then on, so
    // that every sample reads the same value and the reading of the first
    // one is the power after its step: in the plain form from 2P by a
    // coefficient of one half against a silent sample (exactly P for P up
    // to 1/2), in the headroom form from 2P - 1 half way towards a sample of
    // full scale (exactly P for P from 1/2 on).
    const MeterCoefficients stepDown{1.0, 0.5}, stepUp{0.5, 1.0};
    const float downSamples[8] = {0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f};
    const float upSamples[8] = {1.0f, 0.0f, 0.0f, -0.0f, 0.0f, 0.0f, -0.0f, 0.0f};

    for (const Row& row : rows) {
        const ReadingAxis axis{row.form == OutputForm::HeadroomLevel};
        std::vector<double> powers;
        float below = row.from;
        for (int k = 0; k < kMidpointsPerRow; ++k) {
            const float above = std::nextafter(below, kInf);
            const double midpoint = (static_cast<double>(below) + static_cast<double>(above)) / 2.0;
            const std::vector<double> around = powersAround(axis, midpoint);
            // The rule itself must read the lower float for some of these
            // powers and the upper for others, or they miss the boundary.
            bool readsBelow = false, readsAbove = false;
            for (double p : around) {
                const float y = meterOutput(p, row.form);
                readsBelow = readsBelow || y == below;
                readsAbove = readsAbove || y == above;
            }
            ASSERT_TRUE(readsBelow && readsAbove) << row.why << ": midpoint " << std::hexfloat << midpoint;
            powers.insert(powers.end(), around.begin(), around.end());
            below = above;
        }
        std::vector<float> expected(powers.size());
        for (size_t i = 0; i < powers.size(); ++i) expected[i] = meterOutput(powers[i], row.form);

        for (kernel::Path path : runnablePaths()) {
            std::vector<float> out(powers.size());
            kernel::meterOutputs(path, row.form, powers.data(), out.data(), static_cast<int32_t>(powers.size()));
            for (size_t i = 0; i < powers.size(); ++i)
                ASSERT_EQ(bitsOf(out[i]), bitsOf(expected[i]))
                    << pathName(path) << ", four at a time, " << row.why << ": power " << std::hexfloat
                    << powers[i] << " reads " << out[i] << " instead of " << expected[i];

            for (size_t i = 0; i < powers.size(); ++i) {
                double power = powers[i];
                float lastSquare = 0.0f;
                float slice[kFrames];
                kernel::meterSlice(path, power, lastSquare, hold, row.form, samples, slice, kFrames);
                ASSERT_EQ(bitsOf(power), bitsOf(powers[i])) << pathName(path) << ", the power must hold";
                for (int32_t j = 0; j < kFrames; ++j)
                    ASSERT_EQ(bitsOf(slice[j]), bitsOf(expected[i]))
                        << pathName(path) << ", on the chain, " << row.why << ": power " << std::hexfloat
                        << powers[i] << " reads " << slice[j] << " instead of " << expected[i] << " at frame " << j;
            }

            const bool up = row.form == OutputForm::HeadroomLevel;
            for (int32_t frames = 1; frames <= 8; ++frames) {
                for (size_t i = 0; i < powers.size(); ++i) {
                    ASSERT_TRUE(up ? powers[i] >= 0.5 : powers[i] <= 0.5) << std::hexfloat << powers[i];
                    double power = up ? 2.0 * powers[i] - 1.0 : 2.0 * powers[i];
                    float lastSquare = 0.0f;
                    float slice[8];
                    kernel::meterSlice(path, power, lastSquare, up ? stepUp : stepDown, row.form,
                                       up ? upSamples : downSamples, slice, frames);
                    ASSERT_EQ(bitsOf(power), bitsOf(powers[i])) << pathName(path) << ", the step must land on P";
                    for (int32_t j = 0; j < frames; ++j)
                        ASSERT_EQ(bitsOf(slice[j]), bitsOf(expected[i]))
                            << pathName(path) << ", a slice of " << frames << ", " << row.why << ": power "
                            << std::hexfloat << powers[i] << " reads " << slice[j] << " instead of " << expected[i]
                            << " at frame " << j;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Coefficients and the choice of path.

TEST(MeterKernel, CachedCoefficientsAreTheComputedOnes) {
    struct Row {
        const char* why;
        int16_t ballistics;
        float rate;
    };
    const Row rows[] = {
        {"first use", 0, 44100.0f},
        {"same again", 0, 44100.0f},
        {"another ballistics at the same rate", 1, 44100.0f},
        {"Peak", 2, 44100.0f},
        {"Headroom shares Peak's times", 3, 44100.0f},
        {"an unknown selector too", 9, 44100.0f},
        {"a new rate", 3, 48000.0f},
        {"back to VU at the new rate, not the old one", 0, 48000.0f},
        {"PPM was cached at the old rate", 1, 48000.0f},
        {"rate 0", 1, 0.0f},
        {"negative zero is a rate of its own bits", 1, -0.0f},
        {"a NaN rate", 0, std::numeric_limits<float>::quiet_NaN()},
        {"back to an ordinary rate after NaN", 0, 44100.0f},
        {"negative selector", -1, 44100.0f},
        {"huge rate", 2, 3.0e38f},
    };
    CoefficientCache cache;
    for (const Row& row : rows) {
        const MeterCoefficients want = meterCoefficients(row.ballistics, row.rate);
        const MeterCoefficients& got = cache.get(row.ballistics, row.rate);
        EXPECT_EQ(bitsOf(got.attack), bitsOf(want.attack)) << row.why;
        EXPECT_EQ(bitsOf(got.release), bitsOf(want.release)) << row.why;
    }
}

TEST(MeterKernel, TheFastestAvailablePathIsTaken) {
    EXPECT_TRUE(kernel::available(kernel::Path::Baseline));
    EXPECT_EQ(kernel::selectedPath() == kernel::Path::Avx2, kernel::available(kernel::Path::Avx2));
    if (!kernel::available(kernel::Path::Avx2)) std::printf("this processor or build has no AVX2 path\n");
}

}  // namespace
}  // namespace levelscope
