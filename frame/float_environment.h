// Runs a stretch of code in the default floating-point environment (round to
// nearest, subnormals kept) and gives the caller back its own afterwards.
#pragma once

#include <cstdint>

#include "support/mxcsr.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define LEVELSCOPE_HAS_MXCSR 1
#else
#include <cfenv>
#endif

namespace levelscope {

#if defined(LEVELSCOPE_HAS_MXCSR)
// The state a fresh thread starts in; the sticky exception flags are left
// as the caller had them.
class FloatEnvironmentGuard {
public:
    FloatEnvironmentGuard() : saved_(_mm_getcsr()) {
        if ((saved_ & ~mxcsr::kExceptionFlags) != mxcsr::kDefault) _mm_setcsr(mxcsr::kDefault);
    }
    ~FloatEnvironmentGuard() { _mm_setcsr(saved_); }
    FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
    FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

private:
    uint32_t saved_;
};
#else
class FloatEnvironmentGuard {
public:
    FloatEnvironmentGuard() {
        std::fegetenv(&saved_);
        std::fesetenv(FE_DFL_ENV);
    }
    ~FloatEnvironmentGuard() { std::fesetenv(&saved_); }
    FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
    FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

private:
    std::fenv_t saved_;
};
#endif

}  // namespace levelscope
