// The SSE control and status register of the calling thread, which sets
// rounding, flush-to-zero, denormals-are-zero and the exception masks for
// every float operation a module makes. The checks run a module under each
// mode a host thread may have left, and expect that mode back.
#pragma once

#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace levelscope::host::validate::mxcsr {

constexpr uint32_t kExceptionFlags = 0x003F;  // sticky flags a module may raise, not part of a mode
constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint32_t kExceptionMasks = 0x1F80;  // every exception masked
constexpr uint32_t kRoundDown = 0x2000;
constexpr uint32_t kRoundUp = 0x4000;
constexpr uint32_t kRoundTowardZero = 0x6000;
constexpr uint32_t kFlushToZero = 0x8000;
// What a thread starts with: round to nearest, every exception masked.
constexpr uint32_t kDefault = kExceptionMasks;

#if defined(__SSE__)
inline uint32_t get() { return _mm_getcsr(); }
inline void set(uint32_t value) { _mm_setcsr(value); }
#else
inline uint32_t get() { return kDefault; }
inline void set(uint32_t) {}
#endif

}  // namespace levelscope::host::validate::mxcsr
