// splitmix64: a small generator that gives the same stream on every
// platform and build, so that a failing random case, a validator run or a
// fuzz seed can be named by its seed and replayed anywhere.
#pragma once

#include <cstdint>

namespace levelscope {

class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), 53 bits, built without any rounding.
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }

private:
    uint64_t state_;
};

}  // namespace levelscope
