// exp and log10 rounded correctly (to nearest, ties to even) in double.
//
// The platform libraries disagree in the last bit between builds, and the
// meter's output must not, so these are computed from IEEE-754 basic
// operations only: the same bits come out of every conforming build, 32-bit
// or 64-bit. They expect round-to-nearest with subnormals kept (no
// flush-to-zero), which is the environment the meter runs in.
#pragma once

namespace levelscope {

// e^x. Overflows to +inf, underflows gradually through the subnormals to +0;
// exp(-inf) = +0, exp(+inf) = +inf, exp(NaN) = NaN.
double exactExp(double x);

// log10(x). log10(+-0) = -inf, log10(x < 0) = NaN, log10(+inf) = +inf,
// log10(NaN) = NaN; log10(10^n) = n exactly for every power of ten a double
// holds.
double exactLog10(double x);

namespace exact_math_detail {

// The slow paths the functions above fall back on when their fast estimate
// lies too close to a rounding boundary. Exposed so the tests can check them
// on their own: on ordinary inputs the fast path almost never needs them.
// Same semantics (special values included) as the public functions.
double expAccurate(double x);
double log10Accurate(double x);

// The fast phase's estimate before rounding, f(x) ~ (hi + lo) * 2^scale,
// and the bound on its relative error that the rounding test assumes:
// 2^-kExpEstimateErrorBits and 2^-kLog10EstimateErrorBits. Exposed so the
// tests can hold the estimate to that bound directly; a degraded estimate
// shows up in a sweep only about once in 2^(53 - bits) arguments.
struct Estimate {
    double hi;
    double lo;
    int scale;
};
constexpr int kExpEstimateErrorBits = 96;
constexpr int kLog10EstimateErrorBits = 90;
// For -707 <= x <= 709.79 and |x| >= 2^-54, the fast phase's domain.
Estimate expEstimate(double x);
// For positive finite x; scale is always 0.
Estimate log10Estimate(double x);

}  // namespace exact_math_detail

}  // namespace levelscope
