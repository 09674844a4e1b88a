// The SSE control and status register of the calling thread: rounding,
// flush-to-zero, denormals-are-zero and the exception masks of every float
// operation, and the sticky flags those operations raise. A host thread may
// have left any mode set; code that must give the same bits under all of
// them names the bits from here.
#pragma once

#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace levelscope::mxcsr {

constexpr uint32_t kExceptionFlags = 0x003F;  // sticky flags raised by operations, not part of a mode
constexpr uint32_t kUnderflowFlag = 0x0010;
constexpr uint32_t kPrecisionFlag = 0x0020;
constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint32_t kUnderflowMask = 0x0800;
constexpr uint32_t kPrecisionMask = 0x1000;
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
// Without SSE there is no such register: every thread is in the default mode.
inline uint32_t get() { return kDefault; }
inline void set(uint32_t) {}
#endif

}  // namespace levelscope::mxcsr
