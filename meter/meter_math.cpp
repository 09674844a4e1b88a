#include "meter/meter_math.h"

#include <cmath>
#include <iterator>

#include "meter/exact_math.h"

namespace levelscope {

namespace {

double coefficient(double seconds, float sampleRate) {
    const double samples = static_cast<double>(sampleRate) * seconds;
    return exactExp(-1.0 / samples);
}

template <OutputForm form>
void meterSliceAs(double& power, float& lastSquare, const MeterCoefficients& coefficients, const float* in,
                  float* out, int32_t frames) {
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

}  // namespace

MeterCoefficients meterCoefficients(int16_t ballistics, float sampleRate) {
    const bool known = ballistics >= 0 && ballistics < static_cast<int16_t>(std::size(kBallisticsTimes));
    const BallisticsTimes& times = known ? kBallisticsTimes[ballistics] : kOtherBallisticsTimes;
    MeterCoefficients c;
    c.attack = times.attack > 0.0 ? coefficient(times.attack, sampleRate) : 0.0;
    c.release = coefficient(times.release, sampleRate);
    return c;
}

OutputForm outputForm(int16_t ballistics, int16_t outputType) {
    const bool headroom = ballistics == static_cast<int16_t>(Ballistics::Headroom);
    if (outputType == 0) return headroom ? OutputForm::HeadroomAmplitude : OutputForm::Amplitude;
    return headroom ? OutputForm::HeadroomLevel : OutputForm::Level;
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

void meterSlice(double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                const float* in, float* out, int32_t frames) {
    switch (form) {
        case OutputForm::Amplitude:
            return meterSliceAs<OutputForm::Amplitude>(power, lastSquare, coefficients, in, out, frames);
        case OutputForm::Level:
            return meterSliceAs<OutputForm::Level>(power, lastSquare, coefficients, in, out, frames);
        case OutputForm::HeadroomAmplitude:
            return meterSliceAs<OutputForm::HeadroomAmplitude>(power, lastSquare, coefficients, in, out, frames);
        case OutputForm::HeadroomLevel:
            return meterSliceAs<OutputForm::HeadroomLevel>(power, lastSquare, coefficients, in, out, frames);
    }
}

}  // namespace levelscope
