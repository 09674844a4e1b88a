/*
 * Turns each period's audio, as handed over, into what the display shows. For every input channel
 * it counts and timestamps samples beyond full scale. For every instance it keeps the latest dBFS
 * reading and a peak held for kHoldSeconds. take() must be called once per block in order, because
 * both holds are measured against the running position.
 */
#include "host/live/live_meters.h"

#include <algorithm>
#include <cmath>

namespace levelscope::host {

double toDbfs(float reading, MeterScale scale) {
    if (!std::isfinite(reading)) return -INFINITY;
    // In the logarithmic form the reading is log10 of the power plus 1, so 10*(r-1) is dB; for
    // example 0.5 gives -5 dB.
    if (scale == MeterScale::Logarithmic) return 10.0 * (static_cast<double>(reading) - 1.0);
    // In the amplitude form 0.5 gives about -6.02 dB, and zero or a negative value gives minus
    // infinity.
    return reading > 0.0f ? 20.0 * std::log10(static_cast<double>(reading)) : -INFINITY;
}

LiveMeters::LiveMeters(size_t channels, size_t instances, double rate)
    : rate_(rate), meters_(instances), lastOver_(channels, 0), overCount_(channels, 0) {}

void LiveMeters::take(uint64_t position, const std::vector<std::vector<float>>& inputs,
                      const std::vector<std::vector<float>>& outputs, const std::vector<MeterScale>& scales) {
    // The hold in samples, for example 2 s at 48000 Hz is 96000.
    const uint64_t hold = static_cast<uint64_t>(kHoldSeconds * rate_);
    for (size_t c = 0; c < inputs.size(); ++c) {
        for (size_t i = 0; i < inputs[c].size(); ++i) {
            if (std::fabs(inputs[c][i]) > 1.0f) {
                // Stores the sample plus one, so 0 keeps meaning that no over has happened yet.
                lastOver_[c] = position + i + 1;
                ++overCount_[c];
            }
        }
    }
    for (size_t k = 0; k < outputs.size(); ++k) {
        MeterState& m = meters_[k];
        if (outputs[k].empty()) continue;
        // Checked once, at the start of each block, against the position where the held peak was
        // reached.
        if (position >= m.peakAt + hold) m.peakDb = -INFINITY;  // the hold is over
        for (size_t i = 0; i < outputs[k].size(); ++i) {
            const double db = toDbfs(outputs[k][i], scales[k]);
            if (db > m.peakDb) {
                m.peakDb = db;
                m.peakAt = position + i;
            }
        }
        m.db = toDbfs(outputs[k].back(), scales[k]);
    }
    // The position moves on by the length of the first input channel.
    position_ = position + (inputs.empty() ? 0 : inputs[0].size());
}

bool LiveMeters::over(size_t channel) const {
    const uint64_t hold = static_cast<uint64_t>(kHoldSeconds * rate_);
    // True until kHoldSeconds have passed since the latest over.
    return lastOver_[channel] > 0 && position_ < lastOver_[channel] + hold;
}

}  // namespace levelscope::host
