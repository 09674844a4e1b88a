// The floating-point modes the fuzzing host runs the module's process entry
// in, and how it reads and sets its own.
#pragma once

#include <cstdint>

#include "support/mxcsr.h"

namespace levelscope::fuzz {

#if defined(__SSE2__)
constexpr uint32_t kDefaultMxcsr = mxcsr::kDefault;
// What a host's audio thread may run in: flush-to-zero and
// denormals-are-zero, each rounding mode, sticky flags already set, and
// every exception unmasked (any arithmetic before the module restores the
// default mode would trap).
constexpr uint32_t kHostModes[] = {
    mxcsr::kDefault,
    mxcsr::kDefault | mxcsr::kFlushToZero | mxcsr::kDenormalsAreZero,
    mxcsr::kDefault | mxcsr::kRoundTowardZero,
    mxcsr::kDefault | mxcsr::kRoundDown,
    mxcsr::kDefault | mxcsr::kRoundUp,
    mxcsr::kDefault | mxcsr::kExceptionFlags,
    0,
    mxcsr::kDefault | mxcsr::kRoundTowardZero | mxcsr::kFlushToZero | mxcsr::kDenormalsAreZero,
};
inline uint32_t currentMode() { return mxcsr::get(); }
inline void setMode(uint32_t mode) { mxcsr::set(mode); }
inline bool inDefaultMode() { return (mxcsr::get() & ~mxcsr::kExceptionFlags) == kDefaultMxcsr; }
#else
constexpr uint32_t kDefaultMxcsr = 0;
constexpr uint32_t kHostModes[] = {0};
inline uint32_t currentMode() { return 0; }
inline void setMode(uint32_t) {}
inline bool inDefaultMode() { return true; }
#endif

}  // namespace levelscope::fuzz
