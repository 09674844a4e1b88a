// The body of a metering kernel, shared by the instruction-set builds.
//
// Not a header of its own: meter_kernel_sse2.cpp and meter_kernel_avx2.cpp
// each include it inside an unnamed namespace, after defining the vector
// operations it uses, so every function here exists once per build and none
// can stand in for another at link time (an AVX2 copy must never be picked
// for a processor without AVX2). For the same reason nothing here calls an
// inline function with external linkage; the plain rule and the scalar
// output are reached through out-of-line calls.
//
// Operations the including file provides (all on the low lane of a __m128d
// or on a Quad of four doubles, and with the exact IEEE rounding of the
// plain C++ operations):
//   __m128d select1(mask, a, b)      mask ? a : b, low lane
//   Quad qload(const double*), void qstore(double*, Quad), Quad qset(double)
//   Quad qpack(__m128d, __m128d, __m128d, __m128d)   low lanes, in order
//   Quad qsquares(const float*)      four float squares, widened
//   qadd qsub qmul qdiv qsqrt qand qor qandnot(a, b) = ~a & b, qblend(m, a, b)
//   qgt qge qle qngt qnlt            ordered compares; qngt/qnlt hold for NaN
//   qunord(a, b), int qmask(Quad)    sign bits of the four lanes
//   Quad qexponentField(Quad)        bits >> 52, as integers in the lanes
//   Quad qbitsAnd(Quad, uint64_t), Quad qbitsOr(Quad, uint64_t)
//   __m128 qcvt(Quad)                to four floats, rounded to nearest
//   __m128 silentSquaresAcc(__m128 acc, const float* in)  ORs four squares in

constexpr int32_t kChunk = 128;

// How the two coefficients enter the step: with equal coefficients the
// select is moot; with an attack of exactly 0.0 the attack candidate is the
// square itself ((1 - 0) * s + p * 0 == s for every finite p >= 0).
enum class Kind { One, ZeroAttack, Two };

struct ChunkBuffers {
    alignas(32) double square[kChunk];
    alignas(32) double attackTerm[kChunk];   // (1 - attack) * square
    alignas(32) double releaseTerm[kChunk];  // (1 - release) * square
};

constexpr uint64_t kMantissaBits = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kOneBits = 0x3FF0000000000000ull;
constexpr uint64_t kTwoTo52Bits = 0x4330000000000000ull;  // 2^52: its low mantissa bits hold an integer

// Squares and (1 - k) * square terms for a chunk, ahead of the chain.
template <Kind kind>
void prepareChunk(const float* in, int32_t n, double oneMinusAttack, double oneMinusRelease, ChunkBuffers& b) {
    const Quad oma = qset(oneMinusAttack), omr = qset(oneMinusRelease);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Quad s = qsquares(in + i);
        qstore(b.square + i, s);
        qstore(b.releaseTerm + i, qmul(s, omr));
        if (kind == Kind::Two) qstore(b.attackTerm + i, qmul(s, oma));
    }
    for (; i < n; ++i) {
        const float x = in[i];
        const float sq = x * x;
        const double s = sq;
        b.square[i] = s;
        b.releaseTerm[i] = s * oneMinusRelease;
        if (kind == Kind::Two) b.attackTerm[i] = s * oneMinusAttack;
    }
}

// Whether every sample of the run squares to exactly +0.0 (digital silence,
// or samples too small to square to anything in single precision).
inline bool silentSquares(const float* in, int32_t n) {
    __m128 acc = _mm_setzero_ps();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) acc = silentSquaresAcc(acc, in + i);
    uint32_t tail = 0;
    for (; i < n; ++i) {
        const float sq = in[i] * in[i];
        uint32_t bits;
        std::memcpy(&bits, &sq, sizeof bits);
        tail |= bits;
    }
    return tail == 0 && _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(acc), _mm_setzero_si128())) == 0xFFFF;
}

// ---------------------------------------------------------------------------
// Output forms, four at a time.

// log10(v) for v positive, normal and finite.
//
// v = 2^e * m with m in [sqrt(1/2), sqrt(2)], t = (m - 1) / (m + 1) so
// |t| <= 0.1716, ln m = 2 (t + t^3/3 + ... + t^17/17) + R with
// |R| <= 2|t|^19 / (19 (1 - t^2)) < 2^-51, and
// log10 v = (e ln 2 + ln m) / ln 10.
// Error bound: m - 1 is exact (Sterbenz); m + 1, the quotient, the tail of
// the series (below 0.012 |2t|) and the final add each round once, so ln m is
// within 2^-50 |ln m| + 2^-51 of the truth. e ln 2 carries the error of the
// rounded constant and of one product, the sum and the product with 1/ln 10
// one rounding each: together |L - log10 v| < 2^-48 (|L| + 1).
inline Quad fastLog10(Quad v) {
    const Quad one = qset(1.0);
    const Quad m1 = qbitsOr(qbitsAnd(v, kMantissaBits), kOneBits);  // [1, 2)
    const Quad big = qgt(m1, qset(0x1.6a09e667f3bcdp+0));
    const Quad m = qblend(big, qmul(m1, qset(0.5)), m1);
    // The biased exponent, read as the low bits of 2^52 + field: exact.
    const Quad field = qbitsOr(qexponentField(v), kTwoTo52Bits);
    const Quad e = qadd(qsub(field, qset(0x1p52 + 1023.0)), qand(big, one));
    const Quad t = qdiv(qsub(m, one), qadd(m, one));
    const Quad t2 = qmul(t, t);
    Quad poly = qset(1.0 / 17.0);
    poly = qadd(qmul(poly, t2), qset(1.0 / 15.0));
    poly = qadd(qmul(poly, t2), qset(1.0 / 13.0));
    poly = qadd(qmul(poly, t2), qset(1.0 / 11.0));
    poly = qadd(qmul(poly, t2), qset(1.0 / 9.0));
    poly = qadd(qmul(poly, t2), qset(1.0 / 7.0));
    poly = qadd(qmul(poly, t2), qset(1.0 / 5.0));
    poly = qadd(qmul(poly, t2), qset(1.0 / 3.0));
    const Quad twoT = qadd(t, t);
    const Quad lnm = qadd(twoT, qmul(qmul(twoT, t2), poly));
    return qmul(qadd(qmul(e, qset(0x1.62e42fefa39efp-1)), lnm), qset(0x1.bcb7b1526e50ep-2));
}

// The plain rule computes y = RN(RN(log10 v) + 1) and rounds y to float;
// |y - (log10 v + 1)| < 2^-52 (|log10 v| + 1), and our Y = RN(L + 1) is within
// 2^-48 (|L| + 1) + 2^-53 |Y| of log10 v + 1. So y lies in [Y - E, Y + E] for
// E = 2^-44 (|L| + 1), with room to spare; rounding is monotonic, so where
// both ends round to the same float, y rounds to it too. Otherwise (about one
// value in 2^19, and values next to a level reading of exactly 0) the exact
// routine decides.
constexpr double kLevelErrorScale = 0x1p-44;

template <bool headroom>
void levelQuad(Quad power, float* out4) {
    const Quad one = qset(1.0);
    // Plain form: log10(p) + 1 for p > 0, else -1000 (NaN included).
    // Headroom form: log10(1 - p) + 1 for p < 1, else -1000 (NaN included).
    const Quad v = headroom ? qsub(one, power) : power;
    const Quad silent = headroom ? qnlt(power, one) : qngt(power, qset(0.0));
    const Quad usable = qand(qge(v, qset(0x1p-1022)), qle(v, qset(0x1.fffffffffffffp+1023)));
    const Quad L = fastLog10(qblend(usable, v, one));
    const Quad y = qblend(silent, qset(kSilentLevel), qadd(L, one));
    const Quad absL = qandnot(qset(-0.0), L);
    const Quad err = qandnot(silent, qmul(qadd(absL, one), qset(kLevelErrorScale)));
    const __m128 lo = qcvt(qsub(y, err));
    const __m128 hi = qcvt(qadd(y, err));
    _mm_storeu_ps(out4, lo);
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(lo), _mm_castps_si128(hi))));
    const int settled = same & (qmask(usable) | qmask(silent));
    if (settled != 0xF) {
        alignas(32) double p[4];
        qstore(p, power);
        const OutputForm form = headroom ? OutputForm::HeadroomLevel : OutputForm::Level;
        for (int j = 0; j < 4; ++j)
            if (!(settled & (1 << j))) out4[j] = meterOutput(p[j], form);
    }
}

template <OutputForm form>
void outputQuad(Quad power, float* out4) {
    switch (form) {
        case OutputForm::Amplitude:
            _mm_storeu_ps(out4, qcvt(qsqrt(power)));
            break;
        case OutputForm::HeadroomAmplitude:
            _mm_storeu_ps(out4, qcvt(qsub(qset(1.0), qsqrt(power))));
            break;
        case OutputForm::Level:
            levelQuad<false>(power, out4);
            break;
        case OutputForm::HeadroomLevel:
            levelQuad<true>(power, out4);
            break;
    }
}

// A group of fewer than four: padded with its last value, stored in part.
template <OutputForm form>
void outputPartial(const double* power, float* out, int32_t n) {
    alignas(32) double p[4];
    alignas(16) float y[4];
    for (int32_t j = 0; j < 4; ++j) p[j] = power[j < n ? j : n - 1];
    outputQuad<form>(qload(p), y);
    for (int32_t j = 0; j < n; ++j) out[j] = y[j];
}

template <OutputForm form>
void outputRun(const double* power, float* out, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) outputQuad<form>(qload(power + i), out + i);
    if (i < n) outputPartial<form>(power + i, out + i, n - i);
}

void outputsImpl(OutputForm form, const double* power, float* out, int32_t count) {
    switch (form) {
        case OutputForm::Amplitude:
            return outputRun<OutputForm::Amplitude>(power, out, count);
        case OutputForm::Level:
            return outputRun<OutputForm::Level>(power, out, count);
        case OutputForm::HeadroomAmplitude:
            return outputRun<OutputForm::HeadroomAmplitude>(power, out, count);
        case OutputForm::HeadroomLevel:
            return outputRun<OutputForm::HeadroomLevel>(power, out, count);
    }
}

// ---------------------------------------------------------------------------
// The chain.

struct StepConstants {
    __m128d attack, release;
};

// One step without the NaN hold, the ceiling or the floor; the group check
// decides afterwards whether any of them would have fired.
template <Kind kind>
inline __m128d fastStep(__m128d p, const ChunkBuffers& b, int32_t i, const StepConstants& k) {
    const __m128d nR = _mm_add_sd(_mm_load_sd(b.releaseTerm + i), _mm_mul_sd(p, k.release));
    if (kind == Kind::One) return nR;
    const __m128d s = _mm_load_sd(b.square + i);
    const __m128d rising = _mm_cmpgt_sd(s, p);
    if (kind == Kind::ZeroAttack) return select1(rising, s, nR);
    const __m128d nA = _mm_add_sd(_mm_load_sd(b.attackTerm + i), _mm_mul_sd(p, k.attack));
    return select1(rising, nA, nR);
}

// Whether all four powers lie in [2^-252, 1] (NaN does not): then the plain
// rule would have kept every step as the chain computed it, since the
// unclamped step is the rule's own arithmetic in the rule's order. Any other
// group, NaN samples and infinite squares included, is stepped again by the
// rule from the power before it.
inline bool plainSteps(Quad powers) {
    return qmask(qand(qge(powers, qset(kSilenceFloor)), qle(powers, qset(1.0)))) == 0xF;
}

// Steps a chunk, four at a time; writes the output of each group (write) or
// nothing. power is finite.
template <Kind kind, OutputForm form, bool write>
void chainChunk(double& power, const ChunkBuffers& b, int32_t n, const MeterCoefficients& c, float* out) {
    const StepConstants k{_mm_set_sd(c.attack), _mm_set_sd(c.release)};
    __m128d p = _mm_set_sd(power);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128d p0 = fastStep<kind>(p, b, i, k);
        const __m128d p1 = fastStep<kind>(p0, b, i + 1, k);
        const __m128d p2 = fastStep<kind>(p1, b, i + 2, k);
        const __m128d p3 = fastStep<kind>(p2, b, i + 3, k);
        Quad group = qpack(p0, p1, p2, p3);
        if (plainSteps(group)) {
            p = p3;
        } else {
            alignas(32) double steps[4];
            double q = _mm_cvtsd_f64(p);
            stepsByRule(q, b.square + i, 4, c, steps);
            group = qload(steps);
            p = _mm_set_sd(q);
        }
        if (write) outputQuad<form>(group, out + i);
    }
    if (i < n) {
        alignas(32) double steps[4];
        const double start = _mm_cvtsd_f64(p);
        for (int32_t j = i; j < n; ++j) {
            p = fastStep<kind>(p, b, j, k);
            steps[j - i] = _mm_cvtsd_f64(p);
        }
        for (int32_t j = n - i; j < 4; ++j) steps[j] = steps[n - i - 1];
        if (!plainSteps(qload(steps))) {
            double q = start;
            stepsByRule(q, b.square + i, n - i, c, steps);
            p = _mm_set_sd(q);
        }
        if (write) outputPartial<form>(steps, out + i, n - i);
    }
    power = _mm_cvtsd_f64(p);
}

inline bool isPositiveZero(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0;
}

template <Kind kind, OutputForm form, bool write>
void sliceAs(double& power, float& lastSquare, const MeterCoefficients& c, const float* in, float* out,
             int32_t frames) {
    ChunkBuffers b;
    const double oneMinusAttack = 1.0 - c.attack;
    const double oneMinusRelease = 1.0 - c.release;
    bool silenceKnown = false;
    float silence = 0.0f;
    for (int32_t at = 0; at < frames; at += kChunk) {
        const int32_t n = frames - at < kChunk ? frames - at : kChunk;
        // Digital silence from +0.0: every step gives exactly +0.0 again
        // (a signed zero or NaN from the arithmetic is floored or held).
        if (isPositiveZero(power) && silentSquares(in + at, n)) {
            if (write) {
                if (!silenceKnown) {
                    silence = meterOutput(0.0, form);
                    silenceKnown = true;
                }
                for (int32_t i = 0; i < n; ++i) out[at + i] = silence;
            }
            lastSquare = 0.0f;
            continue;
        }
        prepareChunk<kind>(in + at, n, oneMinusAttack, oneMinusRelease, b);
        chainChunk<kind, form, write>(power, b, n, c, write ? out + at : nullptr);
        lastSquare = static_cast<float>(b.square[n - 1]);
    }
}

// The chain needs a finite power to start from: with an attack of 0.0 it
// takes the square itself as the attack candidate, which the rule's
// (1 - 0) * s + p * 0 is only when p * 0 is zero. Coefficients need nothing:
// whatever they make of a step, the group check sends anything outside
// [2^-252, 1] back to the rule.
inline bool chainCovers(double power) {
    return power >= -0x1.fffffffffffffp+1023 && power <= 0x1.fffffffffffffp+1023;
}

// Output after input by fewer samples than the slice: each step would read a
// sample an earlier step has overwritten, which only the sample-by-sample
// rule reproduces. (The same buffer, or output behind input, is fine.)
inline bool outputTrailsInput(const float* in, const float* out, int32_t frames) {
    const uintptr_t i = reinterpret_cast<uintptr_t>(in), o = reinterpret_cast<uintptr_t>(out);
    return o > i && (o - i) / sizeof(float) < static_cast<uintptr_t>(frames);
}

template <bool write, OutputForm form>
void sliceByKind(double& power, float& lastSquare, const MeterCoefficients& c, const float* in, float* out,
                 int32_t frames) {
    if (c.attack == c.release) return sliceAs<Kind::One, form, write>(power, lastSquare, c, in, out, frames);
    if (c.attack == 0.0) return sliceAs<Kind::ZeroAttack, form, write>(power, lastSquare, c, in, out, frames);
    return sliceAs<Kind::Two, form, write>(power, lastSquare, c, in, out, frames);
}

void sliceImpl(double& power, float& lastSquare, const MeterCoefficients& c, OutputForm form, const float* in,
               float* out, int32_t frames) {
    if (frames <= 0) return;
    if (!chainCovers(power) || outputTrailsInput(in, out, frames))
        return meterSliceByRule(power, lastSquare, c, form, in, out, frames);
    switch (form) {
        case OutputForm::Amplitude:
            return sliceByKind<true, OutputForm::Amplitude>(power, lastSquare, c, in, out, frames);
        case OutputForm::Level:
            return sliceByKind<true, OutputForm::Level>(power, lastSquare, c, in, out, frames);
        case OutputForm::HeadroomAmplitude:
            return sliceByKind<true, OutputForm::HeadroomAmplitude>(power, lastSquare, c, in, out, frames);
        case OutputForm::HeadroomLevel:
            return sliceByKind<true, OutputForm::HeadroomLevel>(power, lastSquare, c, in, out, frames);
    }
}

void powersImpl(double& power, float& lastSquare, const MeterCoefficients& c, const float* in, int32_t frames) {
    if (frames <= 0) return;
    if (!chainCovers(power)) {
        // Only the recurrence is asked for; the rule's route writes outputs,
        // so give it a scratch buffer a chunk at a time.
        float scratch[kChunk];
        for (int32_t at = 0; at < frames; at += kChunk) {
            const int32_t n = frames - at < kChunk ? frames - at : kChunk;
            meterSliceByRule(power, lastSquare, c, OutputForm::Amplitude, in + at, scratch, n);
        }
        return;
    }
    sliceByKind<false, OutputForm::Amplitude>(power, lastSquare, c, in, nullptr, frames);
}
