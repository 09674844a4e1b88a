// Bit-exact comparison helpers: where a value is specified, the test
// compares bit patterns, never within a tolerance.
#pragma once

#include <cstdint>
#include <cstring>

namespace levelscope::testing {

inline uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double doubleFromBits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

}  // namespace levelscope::testing
