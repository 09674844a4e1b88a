// exactExp and exactLog10 against MPFR's correctly rounded exp and log10.
//
// Every comparison is on the bits of the result. MPFR runs at 53 bits with
// the exponent range of double and mpfr_subnormalize, so its subnormal
// results are rounded exactly as a double's would be.
//
// LEVELSCOPE_MATH_SAMPLES sets how many random arguments the sweeps draw in
// total (default 2,000,000); CI raises it for one build.

#include <gmp.h>
#include <mpfr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/bits.h"
#include "meter/exact_math.h"
#include "support/splitmix.h"

namespace levelscope {
namespace {

namespace detail = exact_math_detail;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using levelscope::bitsOf;
using levelscope::doubleFromBits;

// Equal bits, or both NaN (a NaN's sign and payload carry no meaning).
bool sameResult(double a, double b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); }

std::string show(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a (%.17g)", d, d);
    return buf;
}

using MpfrFunction = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// The correctly rounded double of f(x).
class Reference {
public:
    Reference() {
        // A double's exponent range in MPFR's convention (significand in [1/2, 1)).
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_init2(x_, 53);
        mpfr_init2(y_, 53);
    }
    ~Reference() {
        mpfr_clear(x_);
        mpfr_clear(y_);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    double operator()(MpfrFunction f, double x) {
        mpfr_set_d(x_, x, MPFR_RNDN);  // exact
        int ternary = f(y_, x_, MPFR_RNDN);
        ternary = mpfr_subnormalize(y_, ternary, MPFR_RNDN);
        (void)ternary;
        return mpfr_get_d(y_, MPFR_RNDN);
    }

private:
    mpfr_t x_;
    mpfr_t y_;
};

Reference& reference() {
    static Reference r;
    return r;
}

struct Function {
    const char* name;
    double (*ours)(double);
    MpfrFunction mpfr;
};

const Function kExp = {"exactExp", exactExp, mpfr_exp};
const Function kExpAccurate = {"expAccurate", detail::expAccurate, mpfr_exp};
const Function kLog10 = {"exactLog10", exactLog10, mpfr_log10};
const Function kLog10Accurate = {"log10Accurate", detail::log10Accurate, mpfr_log10};

// Compares f on every argument; reports the first few mismatches in full.
void expectCorrectlyRounded(const Function& f, const std::vector<double>& args) {
    long mismatches = 0;
    for (double x : args) {
        const double got = f.ours(x);
        const double want = reference()(f.mpfr, x);
        if (sameResult(got, want)) continue;
        if (++mismatches <= 10)
            ADD_FAILURE() << f.name << "(" << show(x) << ") = " << show(got) << ", correctly rounded "
                          << show(want);
    }
    EXPECT_EQ(mismatches, 0) << f.name << " over " << args.size() << " arguments";
}

// The fast phase's estimate against the bound its rounding test assumes,
// with four bits to spare. A sweep against correctly rounded values cannot
// see a degraded estimate (it misrounds only about once in 2^(53 - bits)
// arguments); this sees it at once. Arguments outside the fast phase's
// domain are skipped.
void expectEstimateWellInsideBound(const Function& f, const std::vector<double>& args) {
    const bool isExp = &f == &kExp;
    const int boundBits = isExp ? detail::kExpEstimateErrorBits : detail::kLog10EstimateErrorBits;
    reference();  // sets the exponent range
    mpfr_t x, exact, estimate;
    mpfr_inits2(256, x, exact, estimate, static_cast<mpfr_ptr>(nullptr));
    double worst = 0.0, worstAt = 0.0;
    for (double arg : args) {
        const bool inDomain = isExp ? (arg >= -707.0 && arg <= 709.79 && std::fabs(arg) >= 0x1p-54)
                                    : (arg > 0.0 && arg < kInf && arg != 1.0);
        if (!inDomain) continue;
        const detail::Estimate e = isExp ? detail::expEstimate(arg) : detail::log10Estimate(arg);
        mpfr_set_d(x, arg, MPFR_RNDN);
        if (isExp)
            mpfr_exp(exact, x, MPFR_RNDN);
        else
            mpfr_log10(exact, x, MPFR_RNDN);
        mpfr_mul_2si(exact, exact, -e.scale, MPFR_RNDN);
        mpfr_set_d(estimate, e.hi, MPFR_RNDN);
        mpfr_add_d(estimate, estimate, e.lo, MPFR_RNDN);  // exact at 256 bits
        mpfr_sub(estimate, estimate, exact, MPFR_RNDN);
        mpfr_div(estimate, estimate, exact, MPFR_RNDN);
        const double error = std::fabs(mpfr_get_d(estimate, MPFR_RNDN));
        if (error > worst) {
            worst = error;
            worstAt = arg;
        }
    }
    mpfr_clears(x, exact, estimate, static_cast<mpfr_ptr>(nullptr));
    if (worst > 0.0) ::testing::Test::RecordProperty(std::string("worst_estimate_error_log2_") + f.name,
                                                     std::to_string(std::log2(worst)));
    EXPECT_LE(worst, std::ldexp(1.0, -(boundBits + 4)))
        << f.name << " estimate off by 2^" << std::log2(worst) << " at " << show(worstAt);
}

long totalSamples() {
    const char* env = std::getenv("LEVELSCOPE_MATH_SAMPLES");
    if (env == nullptr || *env == '\0') return 2000000;
    char* end = nullptr;
    const long long n = std::strtoll(env, &end, 10);
    if (end == env || n < 0) {
        ADD_FAILURE() << "LEVELSCOPE_MATH_SAMPLES is not a count: " << env;
        return 2000000;
    }
    return static_cast<long>(n);
}

// FNV-1a, to seed each family from its name the same way everywhere.
uint64_t seedFrom(const char* name) {
    uint64_t h = 0xcbf29ce484222325u;
    for (; *name != '\0'; ++name) {
        h ^= static_cast<unsigned char>(*name);
        h *= 0x100000001b3u;
    }
    return h;
}

// Reproducible arguments; a failure names its family.
struct Rng : levelscope::SplitMix64 {
    using SplitMix64::SplitMix64;
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // 2^-k, k uniform in [0, maxShift] (maxShift <= 1022).
    double pow2neg(int maxShift) {
        return doubleFromBits(static_cast<uint64_t>(1023 - below(maxShift + 1)) << 52);
    }
    // A double with every significand bit random, in [2^e, 2^(e+1)).
    double significandTimes2(int e) {
        return std::ldexp(1.0 + static_cast<double>(next() >> 12) * 0x1p-52, e);
    }
};

constexpr double kTimeConstants[] = {0.1, 0.017, 0.65, 0.03};

// ---------------------------------------------------------------------------
// Values fixed by the meter's reference output.

TEST(ExactMath, MeterCoefficientsAt44100) {
    struct Case {
        double seconds;
        const char* printed;  // %.16g of the expected coefficient
    };
    const Case cases[] = {
        {0.1, "0.9997732683378947"},
        {0.017, "0.9986670223249372"},
        {0.65, "0.9999651148593293"},
        {0.03, "0.9992444276899072"},
    };
    for (const Case& c : cases) {
        const double x = -1.0 / (static_cast<double>(44100.0f) * c.seconds);
        const double want = std::strtod(c.printed, nullptr);
        EXPECT_EQ(bitsOf(exactExp(x)), bitsOf(want)) << "T = " << c.seconds << ": " << show(exactExp(x));
        EXPECT_EQ(bitsOf(detail::expAccurate(x)), bitsOf(want)) << "T = " << c.seconds;
    }
}

// ---------------------------------------------------------------------------
// Special values and exact results, for the public functions and the slow
// paths alike.

TEST(ExactMath, SpecialValuesAndExactResults) {
    struct Case {
        double x;
        double result;  // compared bit for bit, +0 and -0 apart
    };
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double huge = std::numeric_limits<double>::max();
    const Case expCases[] = {
        {0.0, 1.0},    {-0.0, 1.0},  {kInf, kInf},  {-kInf, 0.0},  {kNaN, kNaN},   {-kNaN, kNaN},
        {710.0, kInf}, {huge, kInf}, {-746.0, 0.0}, {-huge, 0.0},  {tiny, 1.0},    {-tiny, 1.0},
        {1e-300, 1.0}, {-1e-300, 1.0},
    };
    const Case log10Cases[] = {
        {0.0, -kInf}, {-0.0, -kInf}, {kInf, kInf}, {-kInf, kNaN}, {kNaN, kNaN}, {-kNaN, kNaN},
        {-1.0, kNaN}, {-tiny, kNaN}, {-huge, kNaN}, {1.0, 0.0},
    };
    for (const Function* f : {&kExp, &kExpAccurate})
        for (const Case& c : expCases)
            EXPECT_TRUE(sameResult(f->ours(c.x), c.result)) << f->name << "(" << show(c.x) << ") = " << show(f->ours(c.x));
    for (const Function* f : {&kLog10, &kLog10Accurate}) {
        for (const Case& c : log10Cases)
            EXPECT_TRUE(sameResult(f->ours(c.x), c.result)) << f->name << "(" << show(c.x) << ") = " << show(f->ours(c.x));
        // Every power of ten a double holds exactly.
        double p = 1.0;
        for (int n = 0; n <= 22; ++n, p *= 10.0)
            EXPECT_EQ(bitsOf(f->ours(p)), bitsOf(static_cast<double>(n))) << f->name << "(1e" << n << ")";
    }
}

// ---------------------------------------------------------------------------
// Arguments at the edges of ranges and of the reductions, with their
// neighbours a few ulps either side.

std::vector<double> withNeighbours(const std::vector<double>& centres, int spread) {
    std::vector<double> out;
    for (double c : centres) {
        double below = c, above = c;
        out.push_back(c);
        for (int i = 0; i < spread; ++i) {
            below = std::nextafter(below, -kInf);
            above = std::nextafter(above, kInf);
            out.push_back(below);
            out.push_back(above);
        }
    }
    return out;
}

TEST(ExactMath, ExpEdges) {
    std::vector<double> centres = {
        0x1.62e42fefa39efp+9,   // largest argument with a finite result
        -0x1.6232bdd7abcd2p+9,  // e^x crosses 2^-1022 (normal to subnormal)
        -0x1.74910d52d3052p+9,  // e^x crosses 2^-1075 (rounds to zero below)
        -745.2, 709.79, -707.0,  // where the implementation switches paths
        0x1p-54, -0x1p-54, 0x1p-53, -0x1p-53, 0x1p-52, -0x1p-52, 0x1p-30, -0x1p-30,
        0.5 * 0x1.62e42fefa39efp-8,  // ln2/512: edge of the reduced interval
    };
    // Multiples of ln2/256, where the table index changes.
    for (int k = -4; k <= 4; ++k) centres.push_back((k + 0.5) * 0x1.62e42fefa39efp-9);
    for (int k = -1020; k <= 1020; k += 17) centres.push_back(k * 0x1.62e42fefa39efp-1);
    const std::vector<double> args = withNeighbours(centres, 40);
    expectCorrectlyRounded(kExp, args);
    expectCorrectlyRounded(kExpAccurate, args);
    expectEstimateWellInsideBound(kExp, args);
}

TEST(ExactMath, Log10Edges) {
    std::vector<double> centres = {
        1.0, 0.1, 0.5, 2.0, 10.0, 1e-5, 0x1p-252,
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(),
        1.4142135623730951,  // where the slow path halves m
    };
    // Boundaries between table entries: 1 + (i + 1/2)/256.
    // (there the reduced argument is largest) and their images a binade up and down.
    for (int i = 0; i < 256; ++i) {
        centres.push_back(1.0 + (i + 0.5) / 256.0);
        centres.push_back(2.0 + (i + 0.5) / 128.0);
        centres.push_back(0.5 + (i + 0.5) / 512.0);
    }
    double p = 1.0;
    for (int n = 0; n <= 22; ++n, p *= 10.0) centres.push_back(p);
    const std::vector<double> args = withNeighbours(centres, 40);
    std::vector<double> positive;
    for (double x : args)
        if (x > 0.0) positive.push_back(x);
    expectCorrectlyRounded(kLog10, positive);
    expectCorrectlyRounded(kLog10Accurate, positive);
    expectEstimateWellInsideBound(kLog10, positive);
}

// Arguments whose exact result lies within 2^-100 or so of a midpoint
// between doubles: the fast path cannot decide these and must hand over.
TEST(ExactMath, ArgumentsNearRoundingBoundaries) {
    std::vector<double> args;
    // e^x = 1 + x + x^2/2 + ...: for x = 2^-k the result sits x^2/2 above
    // the midpoint 1 + x, or just beyond it for x with a few more bits.
    for (int k = 27; k <= 53; ++k) {
        const double x = std::ldexp(1.0, -k);
        for (double m : {1.0, 3.0, 5.0, 1.0 + 0x1p-52, 3.0 - 0x1p-50}) {
            args.push_back(m * x);
            args.push_back(-m * x);
        }
    }
    expectCorrectlyRounded(kExp, args);

    // log10(1 + d) for small structured d, and the closest neighbours of 1.
    std::vector<double> logArgs;
    for (int k = 1; k <= 60; ++k) {
        logArgs.push_back(1.0 + k * 0x1p-52);
        logArgs.push_back(1.0 - k * 0x1p-53);
        logArgs.push_back(std::ldexp(1.0, -k) + 1.0);
        logArgs.push_back(1.0 - std::ldexp(1.0, -k - 1));
    }
    expectCorrectlyRounded(kLog10, logArgs);
}

// ---------------------------------------------------------------------------
// Random sweeps. Each family draws its share of LEVELSCOPE_MATH_SAMPLES.

struct Family {
    const char* name;
    const Function* function;
    double share;                  // of the total sample count
    double (*draw)(Rng&);
};

const Family kFamilies[] = {
    // exp: mostly where the meter's coefficients come from.
    {"ExpCoefficients", &kExp, 0.25,
     [](Rng& r) {
         const float fs = static_cast<float>(r.uniform(1.0, 768000.0));
         return -1.0 / (static_cast<double>(fs) * kTimeConstants[r.below(4)]);
     }},
    {"ExpCoefficientsAnyRate", &kExp, 0.05,
     [](Rng& r) {
         // fs a float of any magnitude, tiny to huge.
         const float fs = static_cast<float>(r.significandTimes2(r.below(260) - 130));
         return -1.0 / (static_cast<double>(fs) * kTimeConstants[r.below(4)]);
     }},
    {"ExpFullRange", &kExp, 0.08, [](Rng& r) { return r.uniform(-746.0, 710.0); }},
    {"ExpAnyExponent", &kExp, 0.04,
     [](Rng& r) { return (r.below(2) ? -1.0 : 1.0) * r.significandTimes2(r.below(70) - 60); }},
    {"ExpAnyBits", &kExp, 0.04, [](Rng& r) { return doubleFromBits(r.next()); }},
    {"ExpSubnormalResults", &kExp, 0.02, [](Rng& r) { return r.uniform(-745.2, -708.3); }},
    {"ExpNearOverflow", &kExp, 0.02, [](Rng& r) { return r.uniform(700.0, 709.8); }},

    // log10: the meter's p and 1 - p, and everything else.
    {"Log10UnitInterval", &kLog10, 0.10, [](Rng& r) { return 1.0 - r.unit(); }},
    {"Log10JustBelowOne", &kLog10, 0.08,
     [](Rng& r) { return 1.0 - r.significandTimes2(-53 + r.below(34)) * 0.5; }},  // 1-2^-53 .. 1-2^-20
    {"Log10JustAboveOne", &kLog10, 0.06,
     [](Rng& r) { return 1.0 + r.significandTimes2(-52 + r.below(33)) * 0.5; }},
    {"Log10NearOneTenth", &kLog10, 0.06,
     [](Rng& r) { return 0.1 + (r.unit() - 0.5) * r.pow2neg(50) * 0x1p-3; }},
    {"Log10Tiny", &kLog10, 0.06, [](Rng& r) { return r.significandTimes2(-r.below(253)); }},  // down to 2^-252
    {"Log10Subnormal", &kLog10, 0.03,
     [](Rng& r) { return doubleFromBits((r.next() >> 12) >> r.below(52)); }},
    {"Log10AnyPositive", &kLog10, 0.08, [](Rng& r) { return doubleFromBits(r.next() >> 1); }},
    {"Log10AnyBits", &kLog10, 0.03, [](Rng& r) { return doubleFromBits(r.next()); }},
};

void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

class RandomSweep : public ::testing::TestWithParam<Family> {};

TEST_P(RandomSweep, MatchesMpfr) {
    const Family& family = GetParam();
    const long count = static_cast<long>(family.share * static_cast<double>(totalSamples()));
    Rng rng{seedFrom(family.name)};
    // Chunked so memory stays small however large the count.
    const long chunk = 1 << 20;
    std::vector<double> args;
    for (long done = 0; done < count; done += chunk) {
        args.clear();
        for (long i = done; i < count && i < done + chunk; ++i) args.push_back(family.draw(rng));
        expectCorrectlyRounded(*family.function, args);
        if (HasFailure()) return;
    }
}

// The slow paths, checked on their own on a smaller share of the same
// families: the public functions reach them too rarely to be tested through.
TEST_P(RandomSweep, SlowPathMatchesMpfr) {
    const Family& family = GetParam();
    const long count = static_cast<long>(family.share * static_cast<double>(totalSamples()) / 200.0) + 50;
    const Function& slow = family.function == &kExp ? kExpAccurate : kLog10Accurate;
    Rng rng{~seedFrom(family.name)};
    std::vector<double> args;
    for (long i = 0; i < count; ++i) args.push_back(family.draw(rng));
    expectCorrectlyRounded(slow, args);
}

TEST_P(RandomSweep, FastEstimateStaysWellInsideItsBound) {
    const Family& family = GetParam();
    const long count = static_cast<long>(family.share * static_cast<double>(totalSamples()) / 40.0) + 50;
    Rng rng{seedFrom(family.name) + 1};
    std::vector<double> args;
    for (long i = 0; i < count; ++i) args.push_back(family.draw(rng));
    expectEstimateWellInsideBound(*family.function, args);
}

INSTANTIATE_TEST_SUITE_P(Families, RandomSweep, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace levelscope
