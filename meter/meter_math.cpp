/*
 * Turns a ballistics selector and a host sample rate into smoothing coefficients, keeps them in a
 * per-ballistics cache keyed by the rate's bit pattern, and maps a smoothed power to one output
 * sample. meterCoefficients looks up the time constants and feeds each through coefficient();
 * CoefficientCache::fill calls it on a miss and stamps the entry, so get() can answer later slices
 * without another exponential. meterOutput is independent of both and only reads the power it is
 * given.
 */
#include "meter/meter_math.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "meter/exact_math.h"

namespace levelscope {

namespace {

// At 48000 Hz and 0.1 s, samples is 4800 and the coefficient is exp(-1/4800), about 0.99979.
double coefficient(double seconds, float sampleRate) {
    const double samples = static_cast<double>(sampleRate) * seconds;
    return exactExp(-1.0 / samples);
}

}  // namespace

// Selectors outside the table, negative or past its end, take kOtherBallisticsTimes; an attack of
// 0.0 skips exactExp and gives exactly 0.0.
MeterCoefficients meterCoefficients(int16_t ballistics, float sampleRate) {
    const bool known = ballistics >= 0 && ballistics < static_cast<int16_t>(std::size(kBallisticsTimes));
    const BallisticsTimes& times = known ? kBallisticsTimes[ballistics] : kOtherBallisticsTimes;
    MeterCoefficients c;
    c.attack = times.attack > 0.0 ? coefficient(times.attack, sampleRate) : 0.0;
    c.release = coefficient(times.release, sampleRate);
    return c;
}

// The static_assert is what lets entryIndex fold Peak, Headroom and unknown selectors into
// PeakEntry. Storing the rate's bits means get() treats 0.0 and -0.0 as different rates.
const MeterCoefficients& CoefficientCache::fill(int16_t ballistics, float sampleRate) {
    constexpr BallisticsTimes peak = kBallisticsTimes[itemOf(Ballistics::Peak)];
    constexpr BallisticsTimes headroom = kBallisticsTimes[itemOf(Ballistics::Headroom)];
    static_assert(peak.attack == kOtherBallisticsTimes.attack && peak.release == kOtherBallisticsTimes.release &&
                      headroom.attack == kOtherBallisticsTimes.attack &&
                      headroom.release == kOtherBallisticsTimes.release,
                  "Peak, Headroom and unknown selectors share one cache entry");
    Entry& e = entries_[entryIndex(ballistics)];
    e.coefficients = meterCoefficients(ballistics, sampleRate);
    std::memcpy(&e.rateBits, &sampleRate, sizeof e.rateBits);
    e.valid = true;
    return e.coefficients;
}

// Level at power 0.01 gives log10 = -2, plus 1, so -1.0; HeadroomAmplitude at power 0.25 gives 1 -
// 0.5 = 0.5. A NaN power fails both comparisons, so the logarithmic forms write kSilentLevel. The
// double result is narrowed to float only at the end.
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

}  // namespace levelscope
