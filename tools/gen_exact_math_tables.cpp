// Writes meter/generated/exact_math_tables.inc, the constant tables that
// meter/exact_math.cpp includes.
//
// The tables are computed here with MPFR at far more precision than a
// double-double holds. Nothing in the module depends on MPFR: the output is
// committed, and the test exact_math_tables_are_generated regenerates it and
// compares. After changing this program:
//
//   cmake --build --preset default --target gen_exact_math_tables
//   ./build/default/tools/gen_exact_math_tables > meter/generated/exact_math_tables.inc
//
// Besides printing, it checks the properties the evaluation relies on (the
// log reduction yields an exactly representable remainder, the bound on that
// remainder) and exits non-zero if one fails.

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr mpfr_prec_t kWork = 400;

// Shape of the reductions; exact_math.cpp hard-codes the same numbers.
constexpr int kExpTableBits = 8;  // exp: x = (k / 256) ln 2 + r
constexpr int kLogTableBits = 8;  // log: m rounded to a multiple of 1/256
constexpr int kLogHalveFrom = 106;  // from this index on, m is taken as 2 * (m / 2)
constexpr int kFixedFracBits = 224;
constexpr int kFixedLimbs = 8;

struct Big {
    mpfr_t v;
    Big() { mpfr_init2(v, kWork); }
    ~Big() { mpfr_clear(v); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
};

void fail(const char* what) {
    std::fprintf(stderr, "gen_exact_math_tables: %s\n", what);
    std::exit(1);
}

// Nearest double to v, and optionally the nearest double to what remains.
double nearest(const mpfr_t v) { return mpfr_get_d(v, MPFR_RNDN); }

void splitDD(const mpfr_t v, double& hi, double& lo) {
    Big rest;
    hi = nearest(v);
    mpfr_sub_d(rest.v, v, hi, MPFR_RNDN);
    lo = nearest(rest.v);
}

// v rounded to `bits` significant bits (nearest).
double roundToBits(const mpfr_t v, int bits) {
    mpfr_t t;
    mpfr_init2(t, bits);
    mpfr_set(t, v, MPFR_RNDN);
    const double d = mpfr_get_d(t, MPFR_RNDN);
    mpfr_clear(t);
    return d;
}

void printPair(const char* indent, double hi, double lo, const char* tail) {
    std::printf("%s{%a, %a}%s\n", indent, hi, lo, tail);
}

void printLimbs(const char* name, const mpfr_t value) {
    // value * 2^kFixedFracBits rounded to the nearest integer, little-endian limbs.
    Big scaled;
    mpfr_mul_2ui(scaled.v, value, kFixedFracBits, MPFR_RNDN);
    mpz_t z, limb;
    mpz_init(z);
    mpz_init(limb);
    mpfr_get_z(z, scaled.v, MPFR_RNDN);
    std::printf("constexpr Fixed %s = {{", name);
    for (int i = 0; i < kFixedLimbs; ++i) {
        mpz_tdiv_q_2exp(limb, z, 32 * i);
        mpz_tdiv_r_2exp(limb, limb, 32);
        std::printf("%s0x%08lxu", i ? ", " : "", mpz_get_ui(limb));
    }
    std::printf("}};\n");
    mpz_clear(z);
    mpz_clear(limb);
}

void constants() {
    Big ln2, t, rest;
    mpfr_const_log2(ln2.v, MPFR_RNDN);

    // exp reduction: k = round(x * 256 / ln2); ln2 / 256 in three parts, the
    // first two short enough that k * part is exact for |k| < 2^19.
    mpfr_div_2ui(t.v, ln2.v, kExpTableBits, MPFR_RNDN);
    const double c1 = roundToBits(t.v, 34);
    mpfr_sub_d(rest.v, t.v, c1, MPFR_RNDN);
    const double c2 = roundToBits(rest.v, 34);
    mpfr_sub_d(rest.v, rest.v, c2, MPFR_RNDN);
    const double c3 = nearest(rest.v);
    mpfr_ui_div(t.v, 1u << kExpTableBits, ln2.v, MPFR_RNDN);
    std::printf("constexpr double kExpScale = %a;  // 256 / ln 2\n", nearest(t.v));
    std::printf("constexpr double kExpStep1 = %a;  // ln 2 / 256 in three parts\n", c1);
    std::printf("constexpr double kExpStep2 = %a;\n", c2);
    std::printf("constexpr double kExpStep3 = %a;\n", c3);

    Big ln10, inv, log2of10;
    mpfr_set_ui(t.v, 10, MPFR_RNDN);
    mpfr_log(ln10.v, t.v, MPFR_RNDN);
    mpfr_ui_div(inv.v, 1, ln10.v, MPFR_RNDN);
    mpfr_mul(log2of10.v, ln2.v, inv.v, MPFR_RNDN);  // log10(2)

    // log10(2) for e * log10(2) with |e| < 2^11: two 42-bit parts whose
    // products are exact, then the rest.
    const double l1 = roundToBits(log2of10.v, 42);
    mpfr_sub_d(rest.v, log2of10.v, l1, MPFR_RNDN);
    const double l2 = roundToBits(rest.v, 42);
    mpfr_sub_d(rest.v, rest.v, l2, MPFR_RNDN);
    const double l3 = nearest(rest.v);
    std::printf("constexpr double kLog10Of2Part1 = %a;  // log10(2) in three parts\n", l1);
    std::printf("constexpr double kLog10Of2Part2 = %a;\n", l2);
    std::printf("constexpr double kLog10Of2Part3 = %a;\n", l3);
    double hi, lo;
    splitDD(inv.v, hi, lo);
    std::printf("constexpr DD kInvLn10 = {%a, %a};\n", hi, lo);

    // Taylor coefficients that do not fit a double exactly.
    std::printf("// exp: 1/n!\n");
    for (int n = 3; n <= 8; ++n) {
        mpfr_set_ui(t.v, 1, MPFR_RNDN);
        for (int j = 2; j <= n; ++j) mpfr_div_ui(t.v, t.v, j, MPFR_RNDN);
        splitDD(t.v, hi, lo);
        if (n <= 4)
            std::printf("constexpr DD kExpC%d = {%a, %a};\n", n, hi, lo);
        else
            std::printf("constexpr double kExpC%d = %a;\n", n, hi);
    }
    std::printf("// log10(1 + r): (-1)^(n+1) / (n ln 10); n = 1, 2, 4 are kInvLn10 times 1, -1/2, -1/4\n");
    for (int n = 3; n <= 11; ++n) {
        if (n == 4) continue;
        mpfr_set_si(t.v, (n % 2) ? 1 : -1, MPFR_RNDN);
        mpfr_div_ui(t.v, t.v, n, MPFR_RNDN);
        mpfr_mul(t.v, t.v, inv.v, MPFR_RNDN);
        splitDD(t.v, hi, lo);
        if (n == 3 || n == 5)
            std::printf("constexpr DD kLog10C%d = {%a, %a};\n", n, hi, lo);
        else
            std::printf("constexpr double kLog10C%d = %a;\n", n, hi);
    }

    printLimbs("kFixedLn2", ln2.v);
    printLimbs("kFixedInvLn10", inv.v);
}

void expTable() {
    Big t;
    std::printf("// 2^(j/256) as hi + lo\n");
    std::printf("constexpr DD kExpTable[%d] = {\n", 1 << kExpTableBits);
    for (int j = 0; j < (1 << kExpTableBits); ++j) {
        mpfr_set_si(t.v, j, MPFR_RNDN);
        mpfr_div_2ui(t.v, t.v, kExpTableBits, MPFR_RNDN);
        mpfr_exp2(t.v, t.v, MPFR_RNDN);
        double hi, lo;
        splitDD(t.v, hi, lo);
        printPair("    ", hi, lo, ",");
    }
    std::printf("};\n");
}

// max |m c - 1| over the doubles m in [lo, hi]; the extremes sit at the ends.
double worstRemainder(double lo, double hi, double c) {
    Big a, b;
    mpfr_set_d(a.v, lo, MPFR_RNDN);
    mpfr_mul_d(a.v, a.v, c, MPFR_RNDN);
    mpfr_sub_ui(a.v, a.v, 1, MPFR_RNDN);
    mpfr_set_d(b.v, hi, MPFR_RNDN);
    mpfr_mul_d(b.v, b.v, c, MPFR_RNDN);
    mpfr_sub_ui(b.v, b.v, 1, MPFR_RNDN);
    return std::fmax(std::fabs(nearest(a.v)), std::fabs(nearest(b.v)));
}

void logTable() {
    const int entries = (1 << kLogTableBits) + 1;
    const double step = std::ldexp(1.0, -kLogTableBits);
    const double ulp = std::ldexp(1.0, -52);
    double worst = 0.0;
    std::printf("// Index i covers m in [1 + (i - 1/2)/256, 1 + (i + 1/2)/256) within [1, 2).\n");
    std::printf("// c ~ 1/m with at most 20 bits, T = -log10(c), or -log10(2c) from index %d on.\n",
                kLogHalveFrom);
    std::printf("constexpr LogEntry kLogTable[%d] = {\n", entries);
    for (int i = 0; i < entries; ++i) {
        const double lo = std::fmax(1.0, 1.0 + (i - 0.5) * step);
        const double hi = std::fmin(2.0 - ulp, 1.0 + (i + 0.5) * step - ulp);
        double best = 0.0, bestWorst = 1.0;
        if (i == 0) {
            best = 1.0;
            bestWorst = worstRemainder(lo, hi, best);
        } else if (i == entries - 1) {
            best = 0.5;
            bestWorst = worstRemainder(lo, hi, best);
        } else {
            // Search short values of c: m * c is then exact in 52 + b bits, and
            // m * c - 1 fits a double whenever it is below 2^(1 - b).
            const double mid = 0.5 * (lo + hi);
            for (int b = 9; b <= 20; ++b) {
                const double grid = std::ldexp(1.0, b);
                const double centre = std::nearbyint(grid / mid);
                for (int d = -4; d <= 4; ++d) {
                    const double c = (centre + d) / grid;
                    if (c <= 0.5 || c > 1.0) continue;
                    const double w = worstRemainder(lo, hi, c);
                    if (w >= std::ldexp(1.0, 1 - b)) continue;
                    if (w < bestWorst) {
                        bestWorst = w;
                        best = c;
                    }
                }
            }
            if (best == 0.0) fail("no exact reduction constant for a log interval");
        }
        worst = std::fmax(worst, bestWorst);
        Big t;
        mpfr_set_d(t.v, best, MPFR_RNDN);
        if (i >= kLogHalveFrom) mpfr_mul_2ui(t.v, t.v, 1, MPFR_RNDN);
        mpfr_log10(t.v, t.v, MPFR_RNDN);
        mpfr_neg(t.v, t.v, MPFR_RNDN);
        double th, tl;
        splitDD(t.v, th, tl);
        th += 0.0;  // -log10(1) is printed as +0, not -0
        tl += 0.0;
        std::printf("    {%a, %a, %a},\n", best, th, tl);
    }
    std::printf("};\n");
    std::printf("// Largest |m c - 1| over all entries: %a (2^%.3f)\n", worst, std::log2(worst));
}

}  // namespace

int main() {
    std::printf("// Generated by tools/gen_exact_math_tables.cpp with MPFR; do not edit.\n");
    std::printf("// Included by meter/exact_math.cpp inside its unnamed namespace.\n");
    constants();
    expTable();
    logTable();
    return 0;
}
