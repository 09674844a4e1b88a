// The meter's arithmetic: coefficients per ballistics and the per-sample
// smoothing and scaling. Every operation is written out in the order it is
// evaluated, because the output is specified to the last bit.
#pragma once

#include <cstdint>
#include <cstring>

namespace levelscope {

// Positions of the items in the "Ballistics" list.
enum class Ballistics : int16_t { VU = 0, PPM = 1, Peak = 2, Headroom = 3 };
// Positions of the items in the "Output Type" list.
enum class OutputType : int16_t { Amplitude = 0, Level = 1 };

// The selector value a list pin writes for an item.
constexpr int16_t itemOf(Ballistics b) { return static_cast<int16_t>(b); }
constexpr int16_t itemOf(OutputType t) { return static_cast<int16_t>(t); }

// Time constants in seconds; an attack of 0.0 means a rising square is taken
// over at once (coefficient exactly 0.0, no exponential taken).
struct BallisticsTimes {
    double attack;
    double release;
};

// Indexed by Ballistics; any other selector value behaves like Peak.
constexpr BallisticsTimes kBallisticsTimes[] = {
    {0.1, 0.1},     // VU
    {0.017, 0.65},  // PPM
    {0.0, 0.03},    // Peak
    {0.0, 0.03},    // Headroom: Peak's smoothing, its own output forms
};
constexpr BallisticsTimes kOtherBallisticsTimes = {0.0, 0.03};

struct MeterCoefficients {
    double attack;   // used while the square exceeds power
    double release;  // used otherwise
};

// c = exp(-1 / (fs * T)), fs widened from the host's single-precision rate.
MeterCoefficients meterCoefficients(int16_t ballistics, float sampleRate);

// meterCoefficients, remembered per ballistics and rate: a slice costs no
// exponential unless the rate or the ballistics moved to a pair not yet seen
// at this rate. The answer has the very bits meterCoefficients gives.
class CoefficientCache {
public:
    // The look-up inline: every slice asks, often for a single sample, and
    // the answer is nearly always there.
    const MeterCoefficients& get(int16_t ballistics, float sampleRate) {
        uint32_t rateBits;
        std::memcpy(&rateBits, &sampleRate, sizeof rateBits);
        const Entry& e = entries_[entryIndex(ballistics)];
        if (e.valid && e.rateBits == rateBits) return e.coefficients;
        return fill(ballistics, sampleRate);
    }

private:
    struct Entry {
        bool valid = false;
        uint32_t rateBits = 0;
        MeterCoefficients coefficients{0.0, 0.0};
    };

    // VU, PPM, and the Peak times every other selector shares.
    enum EntryIndex { VuEntry, PpmEntry, PeakEntry, EntryCount };
    static int entryIndex(int16_t ballistics) {
        if (ballistics == itemOf(Ballistics::VU)) return VuEntry;
        return ballistics == itemOf(Ballistics::PPM) ? PpmEntry : PeakEntry;
    }
    const MeterCoefficients& fill(int16_t ballistics, float sampleRate);

    Entry entries_[EntryCount];
};

// What one output sample says about power.
enum class OutputForm {
    Amplitude,          // sqrt(power)
    Level,              // log10(power) + 1: one unit per 10 dB, 1.0 at full scale
    HeadroomAmplitude,  // 1 - sqrt(power)
    HeadroomLevel,      // log10(1 - power) + 1
};

// "Headroom" has forms of its own; the output-type selector is tested only
// for zero: the item listed first ("dB") is the square-root form.
inline OutputForm outputForm(int16_t ballistics, int16_t outputType) {
    const bool headroom = ballistics == itemOf(Ballistics::Headroom);
    if (outputType == itemOf(OutputType::Amplitude)) return headroom ? OutputForm::HeadroomAmplitude : OutputForm::Amplitude;
    return headroom ? OutputForm::HeadroomLevel : OutputForm::Level;
}

// Level written for silence in the logarithmic forms.
constexpr double kSilentLevel = -1000.0;

// Below the square of the smallest normal float a decay is numerically over:
// snapping it to zero keeps subnormals out of the arithmetic and the output.
constexpr double kSilenceFloor = 0x1p-252;

// One step of the smoother. A step that would make power NaN (a NaN sample,
// or an infinite one against a coefficient of exactly 1.0) leaves it as it
// was, so one bad sample cannot blind the meter for good.
inline double smoothPower(double power, float square, const MeterCoefficients& c) {
    const double s = square;
    const double k = s > power ? c.attack : c.release;
    const double next = (1.0 - k) * s + power * k;
    if (next != next) return power;
    if (next > 1.0) return 1.0;
    if (next < kSilenceFloor) return 0.0;
    return next;
}

float meterOutput(double power, OutputForm form);

}  // namespace levelscope
