#include "meter/meter_math.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "meter/exact_math.h"
#include "meter/meter_kernel.h"

namespace levelscope {

namespace {

double coefficient(double seconds, float sampleRate) {
    const double samples = static_cast<double>(sampleRate) * seconds;
    return exactExp(-1.0 / samples);
}

}  // namespace

MeterCoefficients meterCoefficients(int16_t ballistics, float sampleRate) {
    const bool known = ballistics >= 0 && ballistics < static_cast<int16_t>(std::size(kBallisticsTimes));
    const BallisticsTimes& times = known ? kBallisticsTimes[ballistics] : kOtherBallisticsTimes;
    MeterCoefficients c;
    c.attack = times.attack > 0.0 ? coefficient(times.attack, sampleRate) : 0.0;
    c.release = coefficient(times.release, sampleRate);
    return c;
}

const MeterCoefficients& CoefficientCache::fill(int16_t ballistics, float sampleRate) {
    static_assert(kBallisticsTimes[2].attack == kOtherBallisticsTimes.attack &&
                      kBallisticsTimes[2].release == kOtherBallisticsTimes.release &&
                      kBallisticsTimes[3].attack == kOtherBallisticsTimes.attack &&
                      kBallisticsTimes[3].release == kOtherBallisticsTimes.release,
                  "Peak, Headroom and unknown selectors share one cache entry");
    Entry& e = entries_[entryIndex(ballistics)];
    e.coefficients = meterCoefficients(ballistics, sampleRate);
    std::memcpy(&e.rateBits, &sampleRate, sizeof e.rateBits);
    e.valid = true;
    return e.coefficients;
}

float meterOutput(double power, OutputForm form) {
    double y = 0.0;
    switch (form) {
        case OutputForm::Amplitude:
            y = std::sqrt(power);
            break;
        case OutputForm::Level:
            y = power > 0.0 ? exactLog10(power) + 1.0 : kSilentLevel;
            break;
        case OutputForm::HeadroomAmplitude:
            y = 1.0 - std::sqrt(power);
            break;
        case OutputForm::HeadroomLevel:
            // A clipping signal has no headroom left: it reads like silence
            // in the plain form, not like full headroom.
            y = power < 1.0 ? exactLog10(1.0 - power) + 1.0 : kSilentLevel;
            break;
    }
    return static_cast<float>(y);
}

namespace kernel {

namespace {

bool processorHasAvx2() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// Decided once, when the library is loaded: the audio path only reads it.
const bool kAvx2Runs = kAvx2Entries.slice != nullptr && processorHasAvx2();

const KernelEntries& entries(Path path) { return path == Path::Avx2 ? kAvx2Entries : kBaselineEntries; }

}  // namespace

bool available(Path path) { return path == Path::Baseline || kAvx2Runs; }

Path selectedPath() { return kAvx2Runs ? Path::Avx2 : Path::Baseline; }

void meterSlice(Path path, double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                const float* in, float* out, int32_t frames) {
    entries(path).slice(power, lastSquare, coefficients, form, in, out, frames);
}

void powerSlice(Path path, double& power, float& lastSquare, const MeterCoefficients& coefficients,
                const float* in, int32_t frames) {
    entries(path).powers(power, lastSquare, coefficients, in, frames);
}

void meterOutputs(Path path, OutputForm form, const double* power, float* out, int32_t count) {
    entries(path).outputs(form, power, out, count);
}

void stepsByRule(double& power, const double* squares, int32_t count, const MeterCoefficients& coefficients,
                 double* powers) {
    double p = power;
    for (int32_t i = 0; i < count; ++i) {
        p = smoothPower(p, static_cast<float>(squares[i]), coefficients);
        powers[i] = p;
    }
    power = p;
}

void meterSliceByRule(double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                      const float* in, float* out, int32_t frames) {
    double p = power;
    float square = lastSquare;
    for (int32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        square = x * x;
        p = smoothPower(p, square, coefficients);
        out[i] = meterOutput(p, form);
    }
    power = p;
    lastSquare = square;
}

}  // namespace kernel

void meterSlice(double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                const float* in, float* out, int32_t frames) {
    kernel::meterSlice(kernel::selectedPath(), power, lastSquare, coefficients, form, in, out, frames);
}

}  // namespace levelscope
