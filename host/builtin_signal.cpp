// The signal `run` plays when no file is given: tone bursts at three levels
// between silences, ending in a long silence, so that every ballistics shows
// its rise, its hold and its fall.
#include <cmath>
#include <cstdio>

#include "host/audio_io.h"

namespace levelscope::host {

const std::vector<SignalSegment>& builtinSegments() {
    static const std::vector<SignalSegment> segments = {
        {0.5, false, 0.0}, {1.0, true, -20.0}, {1.0, false, 0.0}, {1.0, true, -6.0},
        {1.0, false, 0.0}, {1.0, true, 0.0},   {4.0, false, 0.0},
    };
    return segments;
}

double amplitudeOf(double dbfs) { return dbfs == 0.0 ? 1.0 : std::pow(10.0, dbfs / 20.0); }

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
            const double phase = 2.0 * M_PI * frequency_ * static_cast<double>(i - s.start) / rate_;
            return static_cast<float>(s.amplitude * std::sin(phase));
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
