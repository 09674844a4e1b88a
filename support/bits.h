// The bit patterns of floating-point values, both ways. Where a value is
// specified to the last bit, code compares and hashes patterns, never values
// within a tolerance; memcpy is the one conversion the language defines.
#pragma once

#include <cstdint>
#include <cstring>

namespace levelscope {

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

inline float floatFromBits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

inline double doubleFromBits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

}  // namespace levelscope
