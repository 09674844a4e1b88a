// The signal `run` plays when no file is given: tone bursts at three levels
// between silences, ending in a long silence, so that every ballistics shows
// its rise, its hold and its fall.
#include <cmath>
#include <cstdio>

#include "host/run/audio_io.h"

namespace levelscope::host {

const std::vector<SignalSegment>& builtinSegments() {
    static const std::vector<SignalSegment> segments = {
        {0.5, false, 0.0}, {1.0, true, -20.0}, {1.0, false, 0.0}, {1.0, true, -6.0},
        {1.0, false, 0.0}, {1.0, true, 0.0},   {4.0, false, 0.0},
    };
    return segments;
}

namespace {
// The signal is made with nothing but IEEE additions, multiplications and
// divisions, in a fixed order, rather than the platform's sin and pow:
// those differ in the last bit between C libraries, and the built-in signal
// should be the same bits on every build, as the meter's output is.

// e^y for the few levels the signal uses: y = k ln 2 + r with |r| <= ln 2 / 2,
// a Taylor series for e^r, then an exact scaling by 2^k.
double portableExp(double y) {
    constexpr double kLn2 = 0.6931471805599453094;
    const double k = std::floor(y / kLn2 + 0.5);
    const double r = y - k * kLn2;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 24; ++n) {
        term = term * r / n;
        sum = sum + term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

// sin(x) and cos(x) for 0 <= x <= pi/2, by their Taylor series in Horner
// form; twelve terms leave the error far below a double's last bit.
double sinSeries(double x) {
    const double x2 = x * x;
    double p = 1.0;
    for (int n = 12; n >= 1; --n) p = 1.0 - x2 / ((2.0 * n) * (2.0 * n + 1.0)) * p;
    return x * p;
}
double cosSeries(double x) {
    const double x2 = x * x;
    double p = 1.0;
    for (int n = 12; n >= 1; --n) p = 1.0 - x2 / ((2.0 * n - 1.0) * (2.0 * n)) * p;
    return p;
}

// sin(2 pi cycles). Whole cycles and quarter turns are taken off exactly,
// so the zero crossings are exact zeros and the peaks exact ones.
double sinOfCycles(double cycles) {
    constexpr double kHalfPi = 1.57079632679489661923;
    const double turn = cycles - std::floor(cycles);
    const double quarters = 4.0 * turn;
    const double quadrant = std::floor(quarters);
    const double x = (quarters - quadrant) * kHalfPi;
    double v = 0.0;
    switch (static_cast<int>(quadrant)) {
        case 0: v = sinSeries(x); break;
        case 1: v = cosSeries(x); break;
        case 2: v = -sinSeries(x); break;
        default: v = -cosSeries(x); break;
    }
    return v == 0.0 ? 0.0 : v;  // no negative zero in the signal
}
}  // namespace

double amplitudeOf(double dbfs) {
    constexpr double kLn10 = 2.302585092994045684;
    return dbfs == 0.0 ? 1.0 : portableExp(dbfs / 20.0 * kLn10);
}

namespace {
class BuiltinSignal : public AudioSource {
public:
    explicit BuiltinSignal(double rate) : rate_(rate) {
        // Each segment's boundary falls on a whole sample; the tone restarts
        // at phase 0 with every burst, so its peaks land on exact samples.
        uint64_t at = 0;
        for (const SignalSegment& s : builtinSegments()) {
            const uint64_t length = static_cast<uint64_t>(std::llround(s.seconds * rate));
            spans_.push_back(Span{at, at + length, s.tone ? amplitudeOf(s.peakDbfs) : 0.0});
            at += length;
        }
        frames_ = at;
        // A quarter of the rate at most, so that slow rates still show a tone.
        frequency_ = rate >= 4000.0 ? 1000.0 : rate / 4.0;
    }
    size_t channels() const override { return 1; }
    double rate() const override { return rate_; }
    uint64_t frames() const override { return frames_; }
    std::string description() const override {
        char text[160];
        std::snprintf(text, sizeof text,
                      "built-in signal (1 kHz bursts at -20, -6 and 0 dBFS between silences), %.10g Hz", rate_);
        return text;
    }
    bool read(size_t n, std::vector<std::vector<float>>& into, std::string&) override {
        into.resize(1);
        if (into[0].size() < n) into[0].resize(n);
        for (size_t i = 0; i < n; ++i) into[0][i] = sample(position_ + i);
        position_ += n;
        return true;
    }

private:
    struct Span {
        uint64_t start, end;
        double amplitude;
    };
    float sample(uint64_t i) const {
        for (const Span& s : spans_) {
            if (i < s.start || i >= s.end) continue;
            if (s.amplitude == 0.0) return 0.0f;
            const double cycles = frequency_ * static_cast<double>(i - s.start) / rate_;
            return static_cast<float>(s.amplitude * sinOfCycles(cycles));
        }
        return 0.0f;
    }
    double rate_;
    double frequency_;
    uint64_t frames_ = 0;
    uint64_t position_ = 0;
    std::vector<Span> spans_;
};
}  // namespace

std::unique_ptr<AudioSource> makeBuiltinSignal(double rate) { return std::make_unique<BuiltinSignal>(rate); }

}  // namespace levelscope::host
