// The bit patterns of floating-point values, both ways. Where a value is
// specified to the last bit, code compares and hashes patterns, never values
// within a tolerance; memcpy is the one conversion the language defines.
#pragma once

#include <cstdint>
#include <cstring>

namespace levelscope {

template <class To, class From>
To bitCast(const From& from) {
    static_assert(sizeof(To) == sizeof(From), "a bit cast keeps the size");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

inline uint32_t bitsOf(float v) { return bitCast<uint32_t>(v); }
inline uint64_t bitsOf(double v) { return bitCast<uint64_t>(v); }
inline float floatFromBits(uint32_t b) { return bitCast<float>(b); }
inline double doubleFromBits(uint64_t b) { return bitCast<double>(b); }

}  // namespace levelscope
