// The baseline kernel: SSE2, which every processor this module runs on has
// (the 32-bit build asks for it too). See meter_kernel_body.inc.
#include <cstdint>
#include <cstring>

#include "meter/meter_kernel.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>

namespace levelscope::kernel {
namespace {

// Without SSE4.1 a select is two logic operations and a merge.
inline __m128d select1(__m128d mask, __m128d a, __m128d b) {
    // Lanes whose mask is all ones take a, all-zero lanes take b; a mask with mixed bits within a
    // lane mixes the bits of a and b, so the mask must come from a comparison.
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// Four doubles in two SSE2 registers: lo holds elements 0 and 1, hi holds 2 and 3, and every
// q-helper below keeps that order.
struct Quad {
    __m128d lo, hi;
};

// Unaligned loads and stores, so p needs no 16-byte alignment; four consecutive doubles are read
// or written.
inline Quad qload(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
inline void qstore(double* p, Quad a) {
    _mm_storeu_pd(p, a.lo);
    _mm_storeu_pd(p + 2, a.hi);
}
inline Quad qset(double v) { return {_mm_set1_pd(v), _mm_set1_pd(v)}; }
// The square is rounded to float before it is widened, as smoothPower receives it; movehl brings
// elements 2 and 3 down so the second conversion sees them.
inline Quad qsquares(const float* in) {
    const __m128 x = _mm_loadu_ps(in);
    const __m128 sq = _mm_mul_ps(x, x);
    return {_mm_cvtps_pd(sq), _mm_cvtps_pd(_mm_movehl_ps(sq, sq))};
}
// ORs the squares' bit patterns into acc, so acc stays all-zero bits exactly while every square so
// far was +0.0, and a whole run can be tested once after its loop.
inline __m128 silentSquaresAcc(__m128 acc, const float* in) {
    const __m128 x = _mm_loadu_ps(in);
    return _mm_or_ps(acc, _mm_mul_ps(x, x));
}

#define LEVELSCOPE_QUAD_OP(name, op) \
    inline Quad name(Quad a, Quad b) { return {op(a.lo, b.lo), op(a.hi, b.hi)}; }
// The negated comparisons (qngt, qnlt, qnle) are true in lanes where either operand is NaN, while
// qge and qle are false there; the two families differ only on unordered lanes.
LEVELSCOPE_QUAD_OP(qadd, _mm_add_pd)
LEVELSCOPE_QUAD_OP(qsub, _mm_sub_pd)
LEVELSCOPE_QUAD_OP(qmul, _mm_mul_pd)
LEVELSCOPE_QUAD_OP(qdiv, _mm_div_pd)
LEVELSCOPE_QUAD_OP(qand, _mm_and_pd)
LEVELSCOPE_QUAD_OP(qor, _mm_or_pd)
LEVELSCOPE_QUAD_OP(qandnot, _mm_andnot_pd)
LEVELSCOPE_QUAD_OP(qge, _mm_cmpge_pd)
LEVELSCOPE_QUAD_OP(qle, _mm_cmple_pd)
LEVELSCOPE_QUAD_OP(qngt, _mm_cmpngt_pd)
LEVELSCOPE_QUAD_OP(qnlt, _mm_cmpnlt_pd)
LEVELSCOPE_QUAD_OP(qnle, _mm_cmpnle_pd)
#undef LEVELSCOPE_QUAD_OP

inline Quad qsqrt(Quad a) { return {_mm_sqrt_pd(a.lo), _mm_sqrt_pd(a.hi)}; }
inline Quad qblend(Quad m, Quad a, Quad b) { return qor(qand(m, a), qandnot(m, b)); }
// Bit i is the sign bit of element i: a mask set only in element 2 gives 4, all four give 15.
inline int qmask(Quad a) { return _mm_movemask_pd(a.lo) | (_mm_movemask_pd(a.hi) << 2); }
inline __m128d bitsAnd(__m128d a, uint64_t bits) {
    return _mm_and_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(static_cast<int64_t>(bits))));
}
inline __m128d bitsOr(__m128d a, uint64_t bits) {
    return _mm_or_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(static_cast<int64_t>(bits))));
}
inline Quad qbitsAnd(Quad a, uint64_t bits) { return {bitsAnd(a.lo, bits), bitsAnd(a.hi, bits)}; }
inline Quad qbitsOr(Quad a, uint64_t bits) { return {bitsOr(a.lo, bits), bitsOr(a.hi, bits)}; }
// A logical shift by 52 leaves sign and exponent in the low 12 bits: 1.0 gives 0x3FF, and a
// negative value also has bit 11 set.
inline Quad qexponentField(Quad a) {
    return {_mm_castsi128_pd(_mm_srli_epi64(_mm_castpd_si128(a.lo), 52)),
            _mm_castsi128_pd(_mm_srli_epi64(_mm_castpd_si128(a.hi), 52))};
}
inline Quad qbits(uint64_t bits) {
    const __m128d v = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<int64_t>(bits)));
    return {v, v};
}
// Integer arithmetic on the 64-bit patterns, not on the values.
inline __m128d iadd(__m128d a, __m128d b) {
    return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(a), _mm_castpd_si128(b)));
}
inline __m128d isub(__m128d a, __m128d b) {
    return _mm_castsi128_pd(_mm_sub_epi64(_mm_castpd_si128(a), _mm_castpd_si128(b)));
}
inline Quad qiadd(Quad a, Quad b) { return {iadd(a.lo, b.lo), iadd(a.hi, b.hi)}; }
inline Quad qisub(Quad a, Quad b) { return {isub(a.lo, b.lo), isub(a.hi, b.hi)}; }
// SSE2 has no 64-bit integer compare, so each 32-bit half is compared with zero and ANDed with its
// swapped neighbour; a lane is all ones only for the pattern of +0.0, never for -0.0.
inline __m128d isPositiveZero2(__m128d a) {
    const __m128i halves = _mm_cmpeq_epi32(_mm_castpd_si128(a), _mm_setzero_si128());
    return _mm_castsi128_pd(_mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1))));
}
inline Quad qisPositiveZero(Quad a) { return {isPositiveZero2(a.lo), isPositiveZero2(a.hi)}; }
// Each _mm_cvtpd_ps rounds under the thread's current rounding mode and fills only the low two
// floats; movelh packs lo's pair then hi's.
inline __m128 qcvt(Quad a) {
    const __m128 lo = _mm_cvtpd_ps(a.lo), hi = _mm_cvtpd_ps(a.hi);
    return _mm_movelh_ps(lo, hi);
}

// GCC and Clang attribute syntax, consumed by the included body.
#define LEVELSCOPE_INLINE inline __attribute__((always_inline))
#define LEVELSCOPE_NOINLINE __attribute__((noinline))
#include "meter/meter_kernel_body.inc"
#undef LEVELSCOPE_INLINE
#undef LEVELSCOPE_NOINLINE

}  // namespace

// Order must match the fields of KernelEntries: slice, powers, outputs.
const KernelEntries kBaselineEntries = {&sliceImpl, &powersImpl, &outputsImpl};

}  // namespace levelscope::kernel

#else

namespace levelscope::kernel {
namespace {

// A processor without SSE2 (not one we ship for): the plain rule throughout.
void powersByRule(double& power, float& lastSquare, const MeterCoefficients& c, const float* in, int32_t frames) {
    // The slice writes outputs that powersByRule discards, so they go to a 256-float scratch in
    // chunks; power and lastSquare carry across chunks, e.g. 600 frames run as 256, 256, 88, and
    // zero or negative frames run none.
    float scratch[256];
    for (int32_t at = 0; at < frames; at += 256) {
        const int32_t n = frames - at < 256 ? frames - at : 256;
        meterSliceByRule(power, lastSquare, c, OutputForm::Amplitude, in + at, scratch, n);
    }
}

// A count of zero or less writes nothing.
void outputsByRule(OutputForm form, const double* power, float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out[i] = meterOutput(power[i], form);
}

}  // namespace

const KernelEntries kBaselineEntries = {&meterSliceByRule, &powersByRule, &outputsByRule};

}  // namespace levelscope::kernel

#endif
