// The AVX2 kernel, compiled with AVX2 enabled for this file alone and run
// only where the processor reports AVX2 (kernel::available). Same body and
// same bits as the baseline: four doubles per register and a one-instruction
// select on the chain. See meter_kernel_body.inc.
#include <cstdint>
#include <cstring>

#include "meter/meter_kernel.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace levelscope::kernel {
namespace {

// _mm_blendv_pd takes its second operand where the mask's sign bit is set, hence the swap to get
// mask ? a : b.
inline __m128d select1(__m128d mask, __m128d a, __m128d b) { return _mm_blendv_pd(b, a, mask); }

using Quad = __m256d;

inline Quad qload(const double* p) { return _mm256_loadu_pd(p); }
inline void qstore(double* p, Quad a) { _mm256_storeu_pd(p, a); }
inline Quad qset(double v) { return _mm256_set1_pd(v); }
// The square is rounded to float first, as the rule's x * x is, and only then widened, which is
// exact.
inline Quad qsquares(const float* in) {
    const __m128 x = _mm_loadu_ps(in);
    return _mm256_cvtps_pd(_mm_mul_ps(x, x));
}
// The accumulator stays all zero bits only while every square is +0.0; any nonzero or NaN square
// sets a bit.
inline __m128 silentSquaresAcc(__m128 acc, const float* in) {
    const __m128 x = _mm_loadu_ps(in);
    return _mm_or_ps(acc, _mm_mul_ps(x, x));
}

inline Quad qadd(Quad a, Quad b) { return _mm256_add_pd(a, b); }
inline Quad qsub(Quad a, Quad b) { return _mm256_sub_pd(a, b); }
inline Quad qmul(Quad a, Quad b) { return _mm256_mul_pd(a, b); }
inline Quad qdiv(Quad a, Quad b) { return _mm256_div_pd(a, b); }
inline Quad qsqrt(Quad a) { return _mm256_sqrt_pd(a); }
inline Quad qand(Quad a, Quad b) { return _mm256_and_pd(a, b); }
inline Quad qor(Quad a, Quad b) { return _mm256_or_pd(a, b); }
inline Quad qandnot(Quad a, Quad b) { return _mm256_andnot_pd(a, b); }
inline Quad qge(Quad a, Quad b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
inline Quad qle(Quad a, Quad b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
// The unordered NLE, NGT and NLT compares hold when either operand is NaN, so NaN lanes count as
// hot or silent.
inline Quad qngt(Quad a, Quad b) { return _mm256_cmp_pd(a, b, _CMP_NGT_UQ); }
inline Quad qnlt(Quad a, Quad b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
inline Quad qnle(Quad a, Quad b) { return _mm256_cmp_pd(a, b, _CMP_NLE_UQ); }
// This is an integer compare against zero, so -0.0, whose sign bit is set, does not match.
inline Quad qisPositiveZero(Quad a) {
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_setzero_si256()));
}
inline Quad qblend(Quad m, Quad a, Quad b) { return _mm256_blendv_pd(b, a, m); }
inline int qmask(Quad a) { return _mm256_movemask_pd(a); }
inline Quad qbitsAnd(Quad a, uint64_t bits) {
    return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(bits))));
}
inline Quad qbitsOr(Quad a, uint64_t bits) {
    return _mm256_or_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(bits))));
}
// This is a logical shift, so for the positive values logStart passes, the lane holds exactly the
// biased exponent.
inline Quad qexponentField(Quad a) {
    return _mm256_castsi256_pd(_mm256_srli_epi64(_mm256_castpd_si256(a), 52));
}
// The conversion uses the MXCSR rounding mode, which is round-to-nearest unless the mode is
// changed.
inline __m128 qcvt(Quad a) { return _mm256_cvtpd_ps(a); }
inline Quad qbits(uint64_t bits) { return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(bits))); }
// The 64-bit integer add lets logStart carry the mantissa into the exponent field by adding
// kHalfRootOffset.
inline Quad qiadd(Quad a, Quad b) {
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
}
inline Quad qisub(Quad a, Quad b) {
    return _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
}

// The small vector operations are forced inline into this AVX2-compiled file, while the rare
// exact-routine helpers stay out of line and off the hot loops.
#define LEVELSCOPE_INLINE inline __attribute__((always_inline))
#define LEVELSCOPE_NOINLINE __attribute__((noinline))
#include "meter/meter_kernel_body.inc"
#undef LEVELSCOPE_INLINE
#undef LEVELSCOPE_NOINLINE

}  // namespace

// The body's functions live in an unnamed namespace, so this table is the only way other files
// reach this build's copies.
const KernelEntries kAvx2Entries = {&sliceImpl, &powersImpl, &outputsImpl};

}  // namespace levelscope::kernel

#else

namespace levelscope::kernel {
// Built without AVX2 (a compiler or target that cannot): the path is absent.
const KernelEntries kAvx2Entries = {nullptr, nullptr, nullptr};
}  // namespace levelscope::kernel

#endif
