// Correctly rounded exp and log10 from IEEE-754 basic operations.
//
// Both functions work in two phases. The fast phase reduces the argument
// with a table and evaluates a polynomial in double-double arithmetic
// (pairs hi + lo, products made exact with Dekker's splitting, since a fused
// multiply-add may not exist and must not be synthesised by the compiler).
// Its relative error is bounded (below 2^-95 for log10, 2^-102 for exp, by
// the error analysis at each function, and held to that by the tests); if the
// interval around it that the bound allows holds no rounding boundary of the
// final double, rounding it gives the correctly rounded value. Otherwise
// (about once in 2^36 random arguments or more rarely, more often only for
// arguments built to sit on such a boundary)
// the accurate phase recomputes the value in 256-bit fixed point with plain
// integer arithmetic, far beyond the precision any double argument needs to
// be rounded correctly, and rounds that.
//
// Only +, -, *, /, comparisons and integer and bit operations are used, and
// every operation is written in the order it must be evaluated: no long
// double, no library transcendental, and nothing that may be contracted or
// reassociated.
#include "meter/exact_math.h"
#include "support/bits.h"

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__FAST_MATH__)
#error "exact_math.cpp relies on exact IEEE-754 semantics; do not build it with -ffast-math"
#endif

// The exact products below fall apart if a*b + c is fused into one rounding.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

// The double-double helpers are tiny and on the per-sample path; a call per
// helper would cost more than the arithmetic in it.
#if defined(__GNUC__)
#define LEVELSCOPE_ALWAYS_INLINE inline __attribute__((always_inline))
#define LEVELSCOPE_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define LEVELSCOPE_ALWAYS_INLINE __forceinline
#define LEVELSCOPE_NOINLINE __declspec(noinline)
#else
#define LEVELSCOPE_ALWAYS_INLINE inline
#define LEVELSCOPE_NOINLINE
#endif

namespace levelscope {
namespace {

struct DD {
    double hi;
    double lo;
};

// 256-bit two's complement fixed point, value = integer / 2^224, limbs
// little-endian. 32 integer bits are far more than the accurate phase needs.
constexpr int kLimbs = 8;
constexpr int kFracBits = 224;
struct Fixed {
    uint32_t w[kLimbs];
};

// One table row of the log reduction: m * c is close to 1, t = -log10(c)
// (or -log10(2c) where the exponent is bumped, see log10Fast).
struct LogEntry {
    double c;
    double tHi;
    double tLo;
};

// The tables and constants, computed with MPFR by
// tools/gen_exact_math_tables.cpp; a test regenerates them and compares.
#include "meter/generated/exact_math_tables.inc"

// ---------------------------------------------------------------------------
// Bits and powers of two

// 2^e for -1022 <= e <= 1023.
LEVELSCOPE_ALWAYS_INLINE double pow2(int e) { return doubleFromBits(static_cast<uint64_t>(e + 1023) << 52); }

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Double-double arithmetic. Error-free transformations first.

// s + e == a + b exactly.
LEVELSCOPE_ALWAYS_INLINE DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// As twoSum, valid when a == 0 or |a| >= |b|.
LEVELSCOPE_ALWAYS_INLINE DD fastTwoSum(double a, double b) {
    const double s = a + b;
    const double e = b - (s - a);
    return {s, e};
}

// hi + lo == a with hi holding the top 26 bits, so products of halves are exact.
LEVELSCOPE_ALWAYS_INLINE void split(double a, double& hi, double& lo) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

// p + e == a * b exactly (no overflow in the ranges used here).
LEVELSCOPE_ALWAYS_INLINE DD twoProd(double a, double b) {
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double p = a * b;
    const double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, e};
}

LEVELSCOPE_ALWAYS_INLINE DD mul(const DD& a, const DD& b) {
    DD p = twoProd(a.hi, b.hi);
    p.lo = p.lo + (a.hi * b.lo + a.lo * b.hi);
    return fastTwoSum(p.hi, p.lo);
}

// a + b without loss to cancellation between the high parts.
LEVELSCOPE_ALWAYS_INLINE DD add(const DD& a, const DD& b) {
    const DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    DD u = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(u.hi, u.lo + t.lo);
}

// hi + lo rounded to double, or false if some value within |hi| * errorScale
// of hi + lo would round differently. Monotonicity of rounding turns the two
// probes into a proof: every value between them rounds between them. The
// callers' errorScale is at least 32 times their error bound, which covers
// both the bound being relative to the exact value rather than to hi and the
// rounding of lo +- margin (below 2^-105 |hi|).
LEVELSCOPE_ALWAYS_INLINE bool roundChecked(const DD& y, double errorScale, double& out) {
    const double margin = (y.hi < 0.0 ? -y.hi : y.hi) * errorScale;
    const double up = y.hi + (y.lo + margin);
    const double down = y.hi + (y.lo - margin);
    out = up;
    return up == down;
}

// ---------------------------------------------------------------------------
// 256-bit fixed point for the accurate phase. Products and quotients truncate;
// each loses at most one unit of 2^-224.

constexpr Fixed kFixedOne = {{0, 0, 0, 0, 0, 0, 0, 1}};

bool isNegative(const Fixed& a) { return (a.w[kLimbs - 1] >> 31) != 0; }

bool isZero(const Fixed& a) {
    uint32_t any = 0;
    for (int i = 0; i < kLimbs; ++i) any |= a.w[i];
    return any == 0;
}

Fixed add(const Fixed& a, const Fixed& b) {
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t s = static_cast<uint64_t>(a.w[i]) + b.w[i] + carry;
        r.w[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    return r;
}

Fixed sub(const Fixed& a, const Fixed& b) {
    Fixed r;
    uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t d = static_cast<uint64_t>(a.w[i]) - b.w[i] - borrow;
        r.w[i] = static_cast<uint32_t>(d);
        borrow = d >> 63;
    }
    return r;
}

Fixed negate(const Fixed& a) { return sub(Fixed{}, a); }

// a >= b, both read as signed.
bool notLess(const Fixed& a, const Fixed& b) { return !isNegative(sub(a, b)); }

// a * b for non-negative a, b; the product must stay below 2^31.
Fixed mul(const Fixed& a, const Fixed& b) {
    uint32_t prod[2 * kLimbs] = {};
    for (int i = 0; i < kLimbs; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < kLimbs; ++j) {
            const uint64_t t = static_cast<uint64_t>(a.w[i]) * b.w[j] + prod[i + j] + carry;
            prod[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        prod[i + kLimbs] = static_cast<uint32_t>(carry);
    }
    Fixed r;
    for (int i = 0; i < kLimbs; ++i) r.w[i] = prod[i + kFracBits / 32];
    return r;
}

// a * k for non-negative a.
Fixed mulSmall(const Fixed& a, uint32_t k) {
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t t = static_cast<uint64_t>(a.w[i]) * k + carry;
        r.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return r;
}

// a / d for non-negative a, d > 0.
Fixed divSmall(const Fixed& a, uint32_t d) {
    Fixed r;
    uint64_t rem = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const uint64_t cur = (rem << 32) | a.w[i];
        r.w[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    return r;
}

Fixed shiftLeft1(const Fixed& a) {
    Fixed r;
    uint32_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        r.w[i] = (a.w[i] << 1) | carry;
        carry = a.w[i] >> 31;
    }
    return r;
}

// a / b for 0 <= a < b, b below 2^30: restoring division, one quotient bit a step.
Fixed divide(const Fixed& a, const Fixed& b) {
    Fixed q{};
    Fixed rem = a;
    for (int bit = kFracBits - 1; bit >= 0; --bit) {
        rem = shiftLeft1(rem);
        if (notLess(rem, b)) {
            rem = sub(rem, b);
            q.w[bit / 32] |= 1u << (bit % 32);
        }
    }
    return q;
}

// Exact: every double the accurate phase converts has no bits below 2^-224.
Fixed fromDouble(double v) {
    const uint64_t u = bitsOf(v);
    const int biased = static_cast<int>((u >> 52) & 0x7ff);
    if (biased == 0) return Fixed{};
    const uint64_t mant = (u & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    // v = mant * 2^(biased - 1075): bit 0 of mant lands on bit biased - 1075 + 224.
    const int shift = biased - 1075 + kFracBits;
    Fixed r{};
    for (int b = 0; b <= 52; ++b) {
        const int pos = b + shift;
        if (((mant >> b) & 1) != 0 && pos >= 0 && pos < 32 * kLimbs - 1)
            r.w[pos / 32] |= 1u << (pos % 32);
    }
    return (u >> 63) != 0 ? negate(r) : r;
}

int bitAt(const Fixed& a, int pos) { return static_cast<int>((a.w[pos / 32] >> (pos % 32)) & 1); }

int topBit(const Fixed& a) {
    for (int i = kLimbs - 1; i >= 0; --i) {
        if (a.w[i] == 0) continue;
        int b = 31;
        while (((a.w[i] >> b) & 1) == 0) --b;
        return 32 * i + b;
    }
    return -1;
}

// Any bit set strictly below bit `pos`.
bool anyBelow(const Fixed& a, int pos) {
    for (int p = 0; p < pos && p < 32 * kLimbs; ++p)
        if (bitAt(a, p) != 0) return true;
    return false;
}

// mag * 2^(scale - 224), mag non-negative, rounded to nearest-even double,
// subnormals and overflow included. The accurate phase is never close
// enough to a boundary for the truncation errors to matter here.
double roundFixed(const Fixed& mag, int scale, bool negative) {
    const uint64_t sign = negative ? uint64_t{1} << 63 : 0;
    const int top = topBit(mag);
    if (top < 0) return doubleFromBits(sign);
    const int ex = top - kFracBits + scale;  // value in [2^ex, 2^(ex+1))
    if (ex > 1023) return doubleFromBits(sign | bitsOf(kInfinity));
    const bool normal = ex >= -1022;
    // Position of the last bit kept: 53 bits, or fewer down to 2^-1074.
    const int last = normal ? top - 52 : -1074 + kFracBits - scale;
    uint64_t m = 0;
    for (int p = top; p >= last; --p) m = (m << 1) | static_cast<uint64_t>(p >= 0 ? bitAt(mag, p) : 0);
    const int roundPos = last - 1;
    const bool half = roundPos >= 0 && roundPos <= top && bitAt(mag, roundPos) != 0;
    if (half && (anyBelow(mag, roundPos) || (m & 1) != 0)) ++m;
    if (!normal) return doubleFromBits(sign | m);  // m == 2^52 encodes 2^-1022 itself
    int exponent = ex;
    if (m == uint64_t{1} << 53) {
        m >>= 1;
        ++exponent;
    }
    if (exponent > 1023) return doubleFromBits(sign | bitsOf(kInfinity));
    return doubleFromBits(sign | (static_cast<uint64_t>(exponent + 1023) << 52) | (m & ((uint64_t{1} << 52) - 1)));
}

// ---------------------------------------------------------------------------
// exp

// Outside these bounds the result is +inf or rounds to +0; between kExpSlowBelow
// and kExpZeroBelow it is subnormal or near it, handled by the accurate phase.
constexpr double kExpInfAbove = 709.79;
constexpr double kExpZeroBelow = -745.2;
constexpr double kExpSlowBelow = -707.0;
// For |x| below this e^x rounds to 1, on either side of zero.
constexpr double kExpTiny = 0x1p-54;
// 2^-n, exactly.
constexpr double pow2Negative(int n) {
    double r = 1.0;
    for (int i = 0; i < n; ++i) r *= 0.5;
    return r;
}

// The fast phase is good to better than 2^-102 relative (see expFast).
constexpr double kExpErrorScale = pow2Negative(exact_math_detail::kExpEstimateErrorBits);

LEVELSCOPE_NOINLINE double expAccurateFinite(double x) {
    // x = k ln2 + R with 0 <= R < ln2, e^R summed as its Taylor series.
    int k = static_cast<int>(x * 1.4426950408889634);
    Fixed r = fromDouble(x);
    r = k >= 0 ? sub(r, mulSmall(kFixedLn2, static_cast<uint32_t>(k)))
               : add(r, mulSmall(kFixedLn2, static_cast<uint32_t>(-k)));
    while (isNegative(r)) {
        r = add(r, kFixedLn2);
        --k;
    }
    while (notLess(r, kFixedLn2)) {
        r = sub(r, kFixedLn2);
        ++k;
    }
    Fixed sum = kFixedOne;
    Fixed term = kFixedOne;
    for (uint32_t n = 1;; ++n) {
        term = divSmall(mul(term, r), n);
        if (isZero(term)) break;
        sum = add(sum, term);
    }
    return roundFixed(sum, k, false);
}

// e^x = 2^(k/256) * e^r with |r| <= ln2/512 (plus a hair for the rounding of
// k). The result is returned as 2^scale * y with y in [0.99, 2.01].
LEVELSCOPE_ALWAYS_INLINE DD expFast(double x, int& scale) {
    double kd = x * kExpScale;
    kd = (kd + 0x1.8p52) - 0x1.8p52;  // nearest integer, |kd| < 2^19
    const int k = static_cast<int>(kd);
    // kd * kExpStep1 and kd * kExpStep2 are exact (34-bit constants); the
    // first difference is exact by Sterbenz's lemma. What remains of
    // ln2/256 beyond the three parts costs less than 2^-112.
    const double r1 = x - kd * kExpStep1;
    DD r = twoSum(r1, -(kd * kExpStep2));
    r = fastTwoSum(r.hi, r.lo - kd * kExpStep3);

    // e^r - 1 = r + r^2/2 + r^3/6 + r^4 (1/24 + t): t holds the terms from
    // r^5 on, below 2^-54 and needing only plain doubles; the truncation
    // after r^8 is below 2^-104. The parts are formed side by side to keep
    // the chain of dependent operations short. Where rl (below 2^-62) is
    // dropped, what it would contribute is below 2^-110.
    const double rh = r.hi;
    double rhh, rhl;
    split(rh, rhh, rhl);
    const double zh = rh * rh;
    const DD z = {zh, (((rhh * rhh - zh) + 2.0 * (rhh * rhl)) + rhl * rhl) + 2.0 * (rh * r.lo)};  // r^2
    double zhh, zhl;
    split(zh, zhh, zhl);
    const double zrh = zh * rh;
    const DD zr = {zrh, ((((zhh * rhh - zrh) + zhh * rhl) + zhl * rhh) + zhl * rhl) + (z.lo * rh + zh * r.lo)};
    const double z2h = zh * zh;
    const DD z2 = {z2h, (((zhh * zhh - z2h) + 2.0 * (zhh * zhl)) + zhl * zhl) + 2.0 * (zh * z.lo)};  // r^4
    const double t = rh * (kExpC5 + rh * (kExpC6 + rh * (kExpC7 + rh * kExpC8)));
    const DD c4t = fastTwoSum(kExpC4.hi, kExpC4.lo + t);
    const DD cubic = mul(zr, kExpC3);
    const DD quartic = mul(z2, c4t);
    const DD s1 = twoSum(r.hi, 0.5 * zh);
    const DD s2 = twoSum(s1.hi, cubic.hi);
    const DD s3 = twoSum(s2.hi, quartic.hi);
    const DD em1 = fastTwoSum(
        s3.hi, ((s1.lo + s2.lo) + s3.lo) + (((r.lo + 0.5 * z.lo) + cubic.lo) + quartic.lo));

    const int j = k & 255;
    scale = (k - j) / 256;
    const DD& tj = kExpTable[j];
    // tj >= 1 outweighs tj * em1 (below 2^-9) in the sum.
    const DD p = mul(tj, em1);
    const DD s = twoSum(tj.hi, p.hi);
    return fastTwoSum(s.hi, s.lo + (tj.lo + p.lo));
}

// ---------------------------------------------------------------------------
// log10

// The fast phase is good to better than 2^-95 relative (see log10Fast).
constexpr double kLogErrorScale = pow2Negative(exact_math_detail::kLog10EstimateErrorBits);

// x = m * 2^e exactly with m in [1, 2), for positive finite x.
LEVELSCOPE_ALWAYS_INLINE void decompose(double x, double& m, int& e) {
    uint64_t u = bitsOf(x);
    e = 0;
    if ((u >> 52) == 0) {  // subnormal: scale into the normal range first
        u = bitsOf(x * 0x1p54);
        e = -54;
    }
    e += static_cast<int>(u >> 52) - 1023;
    m = doubleFromBits((u & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52));
}

LEVELSCOPE_NOINLINE double log10AccurateFinite(double x) {
    // The only exact results; everywhere else log10 is irrational and no
    // tie can arise.
    double p = 1.0;
    for (int n = 0; n <= 22; ++n, p *= 10.0)
        if (x == p) return n;

    double m;
    int e;
    decompose(x, m, e);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++e;
    }
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
    const Fixed mf = fromDouble(m);
    Fixed num = sub(mf, kFixedOne);
    const bool below = isNegative(num);
    if (below) num = negate(num);
    const Fixed s = divide(num, add(mf, kFixedOne));
    const Fixed s2 = mul(s, s);
    Fixed sum = s;
    Fixed term = s;
    for (uint32_t n = 3;; n += 2) {
        term = mul(term, s2);
        if (isZero(term)) break;
        sum = add(sum, divSmall(term, n));
    }
    Fixed ln = shiftLeft1(sum);
    if (below) ln = negate(ln);
    const Fixed eLn2 = mulSmall(kFixedLn2, static_cast<uint32_t>(e < 0 ? -e : e));
    ln = e < 0 ? sub(ln, eLn2) : add(ln, eLn2);
    const bool negative = isNegative(ln);
    if (negative) ln = negate(ln);
    return roundFixed(mul(ln, kFixedInvLn10), 0, negative);
}

// log10(x) for positive finite x as a double-double.
//
// x = 2^e m, m * c = 1 + r with c from the table; r is exact (c has so few
// bits that m * c - 1 fits a double, checked by the generator), |r| < 2^-8.5.
// log10 x = e log10(2) - log10(c) + log10(1 + r). Around 1 the table entry is
// c = 1 (or c = 1/2 with e bumped) and -log10(c) = 0, so nothing cancels
// there and the relative error stays small however close x is to 1.
//
// log10(1 + r) = r c1 + r^2 c2 + r^3 q with cn = (-1)^(n+1) / (n ln 10),
// q = c3 + r c4 + r^2 (c5 + r s6), cut after r^11 (the rest is below 2^-97
// relative). The parts are formed side by side rather than by Horner's rule,
// which keeps the chain of dependent operations short; each is carried just
// precisely enough that its error stays near 2^-97 of the result, and the
// total is below 2^-95.
LEVELSCOPE_ALWAYS_INLINE DD log10Fast(double x) {
    double m;
    int e;
    decompose(x, m, e);
    const uint64_t frac = bitsOf(m) & ((uint64_t{1} << 52) - 1);
    const unsigned i = static_cast<unsigned>((frac + (uint64_t{1} << 43)) >> 44);  // round(256 (m - 1))
    const LogEntry& entry = kLogTable[i];
    if (i >= 106) ++e;  // those entries hold -log10(2c): m is read as 2 * (m / 2)

    // mh * c and ml * c are exact (27 + 20 and 26 + 20 bits), mh * c - 1 by
    // Sterbenz's lemma, and the sum because the result is representable.
    const double mh = doubleFromBits(bitsOf(m) & ~((uint64_t{1} << 26) - 1));
    const double ml = m - mh;
    const double r = (mh * entry.c - 1.0) + ml * entry.c;

    // e log10(2) - log10(c), independent of r. |e| < 2^11, so both products in
    // the first sum are exact.
    const double ed = e;
    DD el = twoSum(ed * kLog10Of2Part1, ed * kLog10Of2Part2);
    el.lo = el.lo + ed * kLog10Of2Part3;
    const DD high = add(el, DD{entry.tHi, entry.tLo});

    double rh, rl;
    split(r, rh, rl);
    const double zh = r * r;
    const DD z = {zh, ((rh * rh - zh) + 2.0 * (rh * rl)) + rl * rl};  // r^2 exactly

    double c1h, c1l;
    split(kInvLn10.hi, c1h, c1l);
    const double rc1h = r * kInvLn10.hi;
    const DD rc1 = {rc1h, (((rh * c1h - rc1h) + rh * c1l) + rl * c1h) + rl * c1l + r * kInvLn10.lo};
    const DD zc2 = mul(z, kInvLn10);  // scaled by -1/2 below, exactly

    double zhh, zhl;
    split(zh, zhh, zhl);
    const double zrh = zh * r;
    const DD zr = {zrh, ((((zhh * rh - zrh) + zhh * rl) + zhl * rh) + zhl * rl) + z.lo * r};
    const DD zc5 = mul(z, kLog10C5);
    const double s6 =
        (kLog10C6 + r * kLog10C7) + zh * ((kLog10C8 + r * kLog10C9) + zh * (kLog10C10 + r * kLog10C11));

    // q = c3 + r c4 + z c5 + z r s6, with r c4 = -(r c1) / 4 exactly.
    const DD q1 = twoSum(kLog10C3.hi, -0.25 * rc1.hi);
    const DD q2 = twoSum(q1.hi, zc5.hi);
    const DD q = fastTwoSum(q2.hi, ((q1.lo + q2.lo) + (kLog10C3.lo - 0.25 * rc1.lo)) + (zc5.lo + zr.hi * s6));
    const DD w = mul(zr, q);

    const DD s1 = twoSum(rc1.hi, -0.5 * zc2.hi);
    const DD s2 = twoSum(s1.hi, w.hi);
    const DD s3 = twoSum(high.hi, s2.hi);
    const double lo = ((s1.lo + s2.lo) + s3.lo) + (((rc1.lo - 0.5 * zc2.lo) + w.lo) + high.lo);
    return fastTwoSum(s3.hi, lo);
}

}  // namespace

namespace exact_math_detail {

double expAccurate(double x) {
    if (x != x) return x + x;
    if (x > kExpInfAbove) return kInfinity;
    if (x < kExpZeroBelow) return 0.0;
    if ((x < 0.0 ? -x : x) < kExpTiny) return 1.0;
    return expAccurateFinite(x);
}

double log10Accurate(double x) {
    if (x != x) return x + x;
    if (x == 0.0) return -kInfinity;
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == kInfinity) return x;
    return log10AccurateFinite(x);
}

Estimate expEstimate(double x) {
    int scale;
    const DD y = expFast(x, scale);
    return {y.hi, y.lo, scale};
}

Estimate log10Estimate(double x) {
    const DD y = log10Fast(x);
    return {y.hi, y.lo, 0};
}

}  // namespace exact_math_detail

double exactExp(double x) {
    if ((x < 0.0 ? -x : x) < kExpTiny) return 1.0;
    if (!(x <= kExpInfAbove)) return x != x ? x + x : kInfinity;
    if (x < kExpSlowBelow) return x < kExpZeroBelow ? 0.0 : expAccurateFinite(x);
    int scale;
    const DD y = expFast(x, scale);
    double rounded;
    if (!roundChecked(y, kExpErrorScale, rounded)) return expAccurateFinite(x);
    // scale is in [-1020, 1024]: two steps keep every factor representable,
    // and only the last can overflow, to +inf as it should.
    const int half = scale / 2;
    return rounded * pow2(half) * pow2(scale - half);
}

double exactLog10(double x) {
    // Positive normal numbers pass with one unsigned comparison.
    const uint64_t u = bitsOf(x);
    if (u - (uint64_t{1} << 52) >= (uint64_t{0x7ff} << 52) - (uint64_t{1} << 52)) {
        if (x != x) return x + x;
        if (x == 0.0) return -kInfinity;
        if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
        if (x == kInfinity) return x;
        // positive subnormal: the general path copes
    }
    const DD y = log10Fast(x);
    double rounded;
    if (!roundChecked(y, kLogErrorScale, rounded)) return log10AccurateFinite(x);
    return rounded;
}

}  // namespace levelscope
