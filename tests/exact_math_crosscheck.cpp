// Prints a 64-bit hash of exactExp and exactLog10 over a fixed pseudo-random
// set of arguments, plus a few values in full. Built once for 64-bit and once
// for 32-bit x86 (SSE2), the two outputs must be identical: that is how the
// 32-bit build is checked where no 32-bit MPFR exists to compare against.
//
//   exact_math_crosscheck [count]      hash over `count` arguments per family
//   exact_math_crosscheck --bench      nanoseconds per call instead
//
// Needs neither GoogleTest nor MPFR.

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/bits.h"
#include "meter/exact_math.h"
#include "support/splitmix.h"

// The arguments are computed here too, and must come out the same in every
// build: no fused multiply-add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using levelscope::exactExp;
using levelscope::exactLog10;
namespace detail = levelscope::exact_math_detail;

using levelscope::bitsOf;
using levelscope::doubleFromBits;

// NaN payloads and the quiet bit are not part of the contract: a signalling
// NaN passed through the x87 return register of the 32-bit Windows calling
// convention comes back quieted. Every NaN hashes alike.
uint64_t hashedBits(double d) { return d != d ? 0x7ff8000000000000u : bitsOf(d); }

struct Rng : levelscope::SplitMix64 {
    using SplitMix64::SplitMix64;
    // 2^-k for k uniform in [0, maxShift]; exact.
    double pow2neg(int maxShift) { return doubleFromBits(static_cast<uint64_t>(1023 - below(maxShift + 1)) << 52); }
};

struct Hash {
    uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3u;
        }
    }
};

constexpr double kTimeConstants[] = {0.1, 0.017, 0.65, 0.03};

// Arguments for exp, by family.
double expArgument(Rng& rng, int family) {
    switch (family) {
        case 0:  // any bit pattern at all
            return doubleFromBits(rng.next());
        case 1:  // the whole finite range and a bit beyond
            return -750.0 + 1462.0 * rng.unit();
        case 2: {  // meter coefficients: fs a float from 1 Hz to 768 kHz
            const float fs = static_cast<float>(1.0 + 767999.0 * rng.unit());
            return -1.0 / (static_cast<double>(fs) * kTimeConstants[rng.next() % 4]);
        }
        case 3:  // small arguments, both signs
            return (rng.next() & 1 ? -1.0 : 1.0) * (1.0 + rng.unit()) * rng.pow2neg(60);
        default:  // subnormal results and the underflow edge
            return -745.2 + 38.3 * rng.unit();
    }
}

// Arguments for log10, by family.
double log10Argument(Rng& rng, int family) {
    switch (family) {
        case 0:  // any bit pattern at all (negative, NaN, subnormal included)
            return doubleFromBits(rng.next());
        case 1:  // just below 1, down to 1 - 2^-53
            return 1.0 - (1.0 + rng.unit()) * rng.pow2neg(53) * 0.5;
        case 2:  // just above 1
            return 1.0 + (1.0 + rng.unit()) * rng.pow2neg(52) * 0x1p-1;
        case 3:  // around 0.1
            return 0.1 + (rng.unit() - 0.5) * rng.pow2neg(50) * 0x1p-4;
        case 4:  // powers down to 2^-252, and subnormals
            return (1.0 + rng.unit()) * rng.pow2neg(252) * (rng.next() % 8 == 0 ? 0x1p-800 : 1.0);
        default:  // (0, 1], where the meter's powers live
            return 1.0 - rng.unit();
    }
}

int bench() {
    Rng rng{42};
    const int n = 1 << 16;
    std::vector<double> e(n), l(n);
    for (int i = 0; i < n; ++i) {
        e[i] = expArgument(rng, 2);
        l[i] = log10Argument(rng, 5) * rng.pow2neg(60);
    }
    auto time = [](const std::vector<double>& v, double (*f)(double)) {
        volatile double sink = 0.0;
        double sum = 0.0;
        const int reps = 60;
        const auto t0 = std::chrono::steady_clock::now();
        for (int rep = 0; rep < reps; ++rep)
            for (double x : v) sum += f(x);
        const auto t1 = std::chrono::steady_clock::now();
        sink = sum;
        (void)sink;
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / (reps * static_cast<double>(v.size()));
    };
    std::printf("exactExp   %.1f ns/call\n", time(e, exactExp));
    std::printf("exactLog10 %.1f ns/call\n", time(l, exactLog10));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bench") == 0) return bench();
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;

    Hash hash;
    Rng rng{0x5eed};
    for (int family = 0; family < 5; ++family)
        for (long i = 0; i < count; ++i) {
            const double x = expArgument(rng, family);
            hash.add(hashedBits(x));
            hash.add(hashedBits(exactExp(x)));
        }
    for (int family = 0; family < 6; ++family)
        for (long i = 0; i < count; ++i) {
            const double x = log10Argument(rng, family);
            hash.add(hashedBits(x));
            hash.add(hashedBits(exactLog10(x)));
        }
    // The accurate phases are slow; a smaller set of their own.
    for (long i = 0; i < count / 50; ++i) {
        const double x = expArgument(rng, static_cast<int>(i % 5));
        const double y = log10Argument(rng, static_cast<int>(i % 6));
        hash.add(hashedBits(detail::expAccurate(x)));
        hash.add(hashedBits(detail::log10Accurate(y)));
    }

    std::printf("hash %016" PRIx64 " over %ld arguments per family\n", hash.h, count);
    const double samples[] = {1.0, -1.0, 709.78, -708.5, -745.0, 0x1p-53, -1.0 / (44100.0 * 0.017)};
    for (double x : samples) std::printf("exp(%a) = %a\n", x, exactExp(x));
    const double logSamples[] = {0.1, 1.0 - 0x1p-53, 1.0 + 0x1p-52, 0x1p-252, 0x1p-1074, 1e22, 0.5};
    for (double x : logSamples) std::printf("log10(%a) = %a\n", x, exactLog10(x));
    return 0;
}
