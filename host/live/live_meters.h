// What the display shows of each instance, worked out from the audio the
// real-time side handed over: the reading in dBFS, the peak it held for the
// last seconds with its value, and whether the channel's input went past
// full scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <vector>

namespace levelscope::host {

// How an instance's reading becomes dBFS: the amplitude form (1 is full
// scale), or the logarithmic form (log10 of the power, plus 1).
enum class MeterScale { Amplitude, Logarithmic };

struct MeterState {
    double db = -INFINITY;      // the latest reading
    double peakDb = -INFINITY;  // the highest of the last kHoldSeconds
    uint64_t peakAt = 0;        // the sample it was reached at
};

class LiveMeters {
public:
    static constexpr double kHoldSeconds = 2.0;

    LiveMeters(size_t channels, size_t instances, double rate);
    // One period: the inputs per channel, the outputs per instance and the
    // scale each reads on.
    void take(uint64_t position, const std::vector<std::vector<float>>& inputs,
              const std::vector<std::vector<float>>& outputs, const std::vector<MeterScale>& scales);

    const MeterState& meter(size_t instance) const { return meters_[instance]; }
    // Whether the channel's input passed full scale in the last kHoldSeconds.
    bool over(size_t channel) const;
    uint64_t overs(size_t channel) const { return overCount_[channel]; }
    uint64_t position() const { return position_; }

private:
    double rate_;
    uint64_t position_ = 0;
    std::vector<MeterState> meters_;
    std::vector<uint64_t> lastOver_;  // the sample after the latest over; 0: none yet
    std::vector<uint64_t> overCount_;
};

double toDbfs(float reading, MeterScale scale);

}  // namespace levelscope::host
