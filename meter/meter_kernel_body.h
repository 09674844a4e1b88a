// The body of a metering kernel, shared by the instruction-set builds.
//
// Not a header of its own: meter_kernel_sse2.cpp and meter_kernel_avx2.cpp
// each include it inside an unnamed namespace, after defining the vector
// operations it uses, so every function here exists once per build and none
// can stand in for another at link time (an AVX2 copy must never be picked
// for a processor without AVX2). For the same reason nothing here calls an
// inline function with external linkage: the scalar output and the rule's
// run of steps are reached through out-of-line calls, and the rule's single
// step for short slices is a private copy.
//
// Operations the including file provides (all on the low lane of a __m128d
// or on a Quad of four doubles, and with the exact IEEE rounding of the
// plain C++ operations):
//   __m128d select1(mask, a, b)      mask ? a : b, low lane
//   Quad qload(const double*), void qstore(double*, Quad), Quad qset(double)
//   Quad qsquares(const float*)      four float squares, widened
//   qadd qsub qmul qdiv qsqrt qand qor qandnot(a, b) = ~a & b, qblend(m, a, b)
//   qge qle qngt qnlt qnle           ordered compares; the n-forms hold for NaN
//   qisPositiveZero(Quad)            lanes whose bits are all zero
//   int qmask(Quad)                  sign bits of the four lanes
//   Quad qexponentField(Quad)        bits >> 52, as integers in the lanes
//   Quad qbitsAnd(Quad, uint64_t), Quad qbitsOr(Quad, uint64_t), Quad qbits(uint64_t)
//   Quad qiadd(Quad, Quad), Quad qisub(Quad, Quad)   64-bit integer lanes
//   __m128 qcvt(Quad)                to four floats, rounded to nearest
//   __m128 silentSquaresAcc(__m128 acc, const float* in)  ORs four squares in
//
// The output forms are written once for a Quad and for a Single (below), the
// one value a short slice reads; their constants come from splat<V>.

constexpr int32_t kChunk = 128;

// How the two coefficients enter the step: with equal coefficients the
// select is moot; with an attack of exactly 0.0 the attack candidate is the
// square itself ((1 - 0) * s + p * 0 == s for every finite p).
enum class Kind { One, ZeroAttack, Two };

struct ChunkBuffers {
    alignas(32) double square[kChunk];
    alignas(32) double attackTerm[kChunk];   // (1 - attack) * square
    alignas(32) double releaseTerm[kChunk];  // (1 - release) * square
    alignas(32) double power[kChunk];        // after each step
    bool hot[kChunk / 4];                    // per group of four: a square above 1, or NaN
                                             // (filled only when some group is)
};

constexpr uint64_t kOneBits = 0x3FF0000000000000ull;
constexpr uint64_t kTwoTo52Bits = 0x4330000000000000ull;  // 2^52: its low mantissa bits hold an integer

// Squares and (1 - k) * square terms for a chunk, ahead of the chain, and
// which groups of four hold a square above full scale or NaN. Answers
// whether any does.
template <Kind kind>
bool prepareChunk(const float* in, int32_t n, double oneMinusAttack, double oneMinusRelease, ChunkBuffers& b) {
    const Quad oma = qset(oneMinusAttack), omr = qset(oneMinusRelease), one = qset(1.0);
    Quad anyHot = qset(0.0);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Quad s = qsquares(in + i);
        qstore(b.square + i, s);
        qstore(b.releaseTerm + i, qmul(s, omr));
        if (kind == Kind::Two) qstore(b.attackTerm + i, qmul(s, oma));
        anyHot = qor(anyHot, qnle(s, one));
    }
    // Which groups, only when some are (clipping is rare in a mix).
    if (qmask(anyHot) != 0)
        for (int32_t g = 0; 4 * g + 4 <= n; ++g) b.hot[g] = qmask(qnle(qload(b.square + 4 * g), one)) != 0;
    for (; i < n; ++i) {
        const float x = in[i];
        const float sq = x * x;
        const double s = sq;
        b.square[i] = s;
        b.releaseTerm[i] = s * oneMinusRelease;
        if (kind == Kind::Two) b.attackTerm[i] = s * oneMinusAttack;
    }
    return qmask(anyHot) != 0;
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
// One value on the low lane of an SSE2 register, with the operations of a
// Quad that the output forms use. A slice shorter than a group reads one to
// three values, and for those the quads' constants spread over four lanes
// and their four-lane arithmetic are instructions spent for nothing, which
// a run of one-sample slices pays for (see shortSlice). On a Single the
// output forms run the arithmetic of the quads operation for operation, so
// the values, the error bound and with it the choice of the values handed to
// the exact routine are the same. Arithmetic takes the scalar (_sd) forms,
// so whatever the upper lane holds raises no floating-point exception.
struct Single {
    __m128d v;
};

LEVELSCOPE_INLINE Single qadd(Single a, Single b) { return {_mm_add_sd(a.v, b.v)}; }
LEVELSCOPE_INLINE Single qsub(Single a, Single b) { return {_mm_sub_sd(a.v, b.v)}; }
LEVELSCOPE_INLINE Single qmul(Single a, Single b) { return {_mm_mul_sd(a.v, b.v)}; }
LEVELSCOPE_INLINE Single qdiv(Single a, Single b) { return {_mm_div_sd(a.v, b.v)}; }
LEVELSCOPE_INLINE Single qsqrt(Single a) { return {_mm_sqrt_sd(a.v, a.v)}; }
LEVELSCOPE_INLINE Single qandnot(Single a, Single b) { return {_mm_andnot_pd(a.v, b.v)}; }
LEVELSCOPE_INLINE Single qblend(Single m, Single a, Single b) { return {select1(m.v, a.v, b.v)}; }
LEVELSCOPE_INLINE Single qngt(Single a, Single b) { return {_mm_cmpngt_sd(a.v, b.v)}; }
LEVELSCOPE_INLINE Single qnlt(Single a, Single b) { return {_mm_cmpnlt_sd(a.v, b.v)}; }
LEVELSCOPE_INLINE __m128i singleBits(uint64_t bits) { return _mm_set_epi64x(0, static_cast<int64_t>(bits)); }
LEVELSCOPE_INLINE Single qbitsAnd(Single a, uint64_t bits) {
    return {_mm_and_pd(a.v, _mm_castsi128_pd(singleBits(bits)))};
}
LEVELSCOPE_INLINE Single qbitsOr(Single a, uint64_t bits) {
    return {_mm_or_pd(a.v, _mm_castsi128_pd(singleBits(bits)))};
}
LEVELSCOPE_INLINE Single qexponentField(Single a) {
    return {_mm_castsi128_pd(_mm_srli_epi64(_mm_castpd_si128(a.v), 52))};
}
LEVELSCOPE_INLINE Single qiadd(Single a, Single b) {
    return {_mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(a.v), _mm_castpd_si128(b.v)))};
}
LEVELSCOPE_INLINE Single qisub(Single a, Single b) {
    return {_mm_castsi128_pd(_mm_sub_epi64(_mm_castpd_si128(a.v), _mm_castpd_si128(b.v)))};
}

// A constant in every lane the arithmetic uses.
template <class V>
V splat(double v);
template <class V>
V splatBits(uint64_t bits);
template <>
LEVELSCOPE_INLINE Quad splat<Quad>(double v) {
    return qset(v);
}
template <>
LEVELSCOPE_INLINE Quad splatBits<Quad>(uint64_t bits) {
    return qbits(bits);
}
template <>
LEVELSCOPE_INLINE Single splat<Single>(double v) {
    return {_mm_set_sd(v)};
}
template <>
LEVELSCOPE_INLINE Single splatBits<Single>(uint64_t bits) {
    return {_mm_castsi128_pd(singleBits(bits))};
}

// ---------------------------------------------------------------------------
// Output forms, four values (a quad) at a time, or one (a Single).
//
// Where the values come from matters to the log forms: powers the chain
// produced from a power in [0, 1] are +-0.0 or lie in [2^-252, 1], and need
// no check of their range; powers from anywhere else (meterOutputs) do.
enum class Domain { Chain, Any };

constexpr uint64_t kHighBits = 0xFFF0000000000000ull;
// Added to the bits of w, carries the exponent field over exactly where the
// mantissa passes sqrt(1/2): bits(sqrt(1/2)) + kHalfRootOffset = bits(1.0).
constexpr uint64_t kHalfRootOffset = 0x3FF0000000000000ull - 0x3FE6A09E667F3BCDull;

// log10(w) for w positive, normal and finite, in two stages (see
// OutputPipeline for why).
//
// w = 2^e * m with m in [sqrt(1/2), sqrt(2)), t = (m - 1) / (m + 1) so
// |t| <= 3 - 2 sqrt(2) = 0.1716 and u = t^2 <= 0.02944, and
// log10 w = e log10(2) + log10 m, log10 m = (2 / ln 10) atanh(t)
//         = t C + t u q(u), C = 2 / ln 10,
// q(u) = C (atanh(t) / t - 1) / u = C (1/3 + u/5 + u^2/7 + ...).
// Our q is the degree-4 Chebyshev fit to it on [0, 0.02944]: with its
// coefficients as rounded here, t C + t u q(u) in exact arithmetic is within
// 2^-43.1 |log10 m| of log10 m over the whole range (a dense scan at 50
// digits; the error curve is smooth with five extrema).
// Rounding (each operation within 2^-53 relative): m - 1 is exact
// (Sterbenz); m + 1 and the quotient put t within 2^-52 relative, which
// moves log10 m by at most 2^-51.9 of itself; t u q(u) is about 1% of t C,
// so its roundings hardly count, and the sum rounds once. e log10(2) carries
// the rounded constant and one product, the last sum one rounding. With
// e = 0 every error is relative to log10 m itself; with e != 0,
// |log10 w| >= 0.15 bounds the absolute ones. Adding up,
// |L - log10 w| < 2^-42.8 |L|.
template <class V>
struct LogTerms {
    V t, e;
};

template <class V>
LEVELSCOPE_INLINE LogTerms<V> logStart(V w) {
    const V one = splat<V>(1.0);
    const V shifted = qiadd(w, splatBits<V>(kHalfRootOffset));
    // The exponent, read as the low bits of 2^52 + field: exact.
    const V field = qbitsOr(qexponentField(shifted), kTwoTo52Bits);
    const V e = qsub(field, splat<V>(0x1p52 + 1023.0));
    const V m = qiadd(qisub(w, qbitsAnd(shifted, kHighBits)), splatBits<V>(kOneBits));
    return {qdiv(qsub(m, one), qadd(m, one)), e};
}

template <class V>
LEVELSCOPE_INLINE V logFinish(LogTerms<V> terms) {
    const V t = terms.t;
    const V u = qmul(t, t);
    const V u2 = qmul(u, u);
    // q(u) by Estrin's scheme: a short dependency chain.
    const V a = qadd(qmul(u, splat<V>(0x1.63c626c1ae060p-3)), splat<V>(0x1.287a763701bdfp-2));
    const V b = qadd(qmul(u, splat<V>(0x1.8ac19749f0710p-4)), splat<V>(0x1.fc412217cc77fp-4));
    const V q = qadd(a, qmul(u2, qadd(b, qmul(u2, splat<V>(0x1.586fbe5af60b2p-4)))));
    const V logm = qadd(qmul(t, splat<V>(0x1.bcb7b1526e50ep-1)), qmul(qmul(t, u), q));
    return qadd(qmul(terms.e, splat<V>(0x1.34413509f79ffp-2)), logm);
}

// The plain rule computes y = RN(RN(log10 v) + 1) and rounds y to float.
// We take Y = L(w) for w = RN(10 v) instead: log10 w lies within 2^-54.2 of
// log10 v + 1, and that sum within 2^-53 (2 |y| + 1) of y, so
// |y - Y| < 2^-42.8 |Y| + 2^-51.9 |Y| + 2^-52.4. y lies in [Y - E, Y + E]
// for E = 2^-40 |Y| + 2^-50, over four times; rounding is monotonic, so
// where both ends round to the same float, y rounds to it too. Otherwise
// (about one value in 2^15, and readings within about 2^-25 of exactly 0,
// where the rule's own last bit decides) the exact routine decides.
constexpr double kLevelRelativeError = 0x1p-40;
constexpr double kLevelAbsoluteError = 0x1p-50;

// The values the fast route left open, by the exact routine.
template <bool headroom>
LEVELSCOPE_NOINLINE void settleLevels(Quad power, int settled, float* out4) {
    alignas(32) double p[4];
    qstore(p, power);
    const OutputForm form = headroom ? OutputForm::HeadroomLevel : OutputForm::Level;
    for (int j = 0; j < 4; ++j)
        if (!(settled & (1 << j))) out4[j] = meterOutput(p[j], form);
}

// Plain form: log10(p) + 1 for p > 0, else -1000 (NaN included).
// Headroom form: log10(1 - p) + 1 for p < 1, else -1000 (NaN included).
template <bool headroom, class V>
LEVELSCOPE_INLINE V silentLanes(V power) {
    return headroom ? qnlt(power, splat<V>(1.0)) : qngt(power, splat<V>(0.0));
}

// Lanes the fast logarithm takes: normal and finite, with room below.
LEVELSCOPE_INLINE Quad usableLanes(Quad w) {
    return qand(qge(w, qset(0x1p-1020)), qle(w, qset(0x1.fffffffffffffp+1023)));
}

// 10 v, where v is the argument of the rule's log10: the first stage.
// Silent lanes give +-0 here, whose logarithm comes out as finite nonsense
// and is replaced in the last stage; values outside the chain's range go to
// the exact routine.
template <bool headroom, Domain domain, class V>
LEVELSCOPE_INLINE LogTerms<V> levelStart(V power) {
    const V v = headroom ? qsub(splat<V>(1.0), power) : power;
    const V w = qmul(v, splat<V>(10.0));
    if constexpr (domain == Domain::Chain) {
        return logStart(w);
    } else {
        return logStart(qblend(usableLanes(w), w, splat<V>(1.0)));
    }
}

// The reading Y and its bound E as the interval [Y - E, Y + E] the rule's
// reading lies in.
template <class V>
struct Interval {
    V lo, hi;
};

template <bool headroom, class V>
LEVELSCOPE_INLINE Interval<V> levelInterval(V power, V level) {
    // Silent lanes read -1000 with a margin far inside its float.
    const V y = qblend(silentLanes<headroom>(power), splat<V>(kSilentLevel), level);
    const V err = qadd(qmul(qandnot(splat<V>(-0.0), y), splat<V>(kLevelRelativeError)), splat<V>(kLevelAbsoluteError));
    return {qsub(y, err), qadd(y, err)};
}

template <bool headroom, Domain domain>
LEVELSCOPE_INLINE void levelFinish(Quad power, Quad level, float* out4) {
    const auto range = levelInterval<headroom>(power, level);
    const __m128 lo = qcvt(range.lo);
    const __m128 hi = qcvt(range.hi);
    _mm_storeu_ps(out4, lo);
    int settled = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(lo), _mm_castps_si128(hi))));
    if (domain == Domain::Any) {
        const Quad w = qmul(headroom ? qsub(qset(1.0), power) : power, qset(10.0));
        settled &= qmask(usableLanes(w)) | qmask(silentLanes<headroom>(power));
    }
    if (settled != 0xF) settleLevels<headroom>(power, settled, out4);
}

template <bool headroom, class V>
LEVELSCOPE_INLINE V amplitude(V power) {
    return headroom ? qsub(splat<V>(1.0), qsqrt(power)) : qsqrt(power);
}

template <OutputForm form, Domain domain>
LEVELSCOPE_INLINE void outputQuad(Quad power, float* out4) {
    constexpr bool headroom = form == OutputForm::HeadroomAmplitude || form == OutputForm::HeadroomLevel;
    if constexpr (form == OutputForm::Amplitude || form == OutputForm::HeadroomAmplitude) {
        _mm_storeu_ps(out4, qcvt(amplitude<headroom>(power)));
    } else {
        levelFinish<headroom, domain>(power, logFinish(levelStart<headroom, domain>(power)), out4);
    }
}

LEVELSCOPE_INLINE __m128 singleToFloat(Single a) { return _mm_cvtsd_ss(_mm_setzero_ps(), a.v); }

// outputQuad for one power of the chain's range, on the low lane alone:
// writes the output and answers whether it is settled. One the fast route
// leaves open (the ends of the interval round to different floats) is the
// caller's to hand to the exact routine.
template <OutputForm form>
LEVELSCOPE_INLINE bool outputOne(double power, float& out) {
    constexpr bool headroom = form == OutputForm::HeadroomAmplitude || form == OutputForm::HeadroomLevel;
    const Single p{_mm_set_sd(power)};
    if constexpr (form == OutputForm::Amplitude || form == OutputForm::HeadroomAmplitude) {
        out = _mm_cvtss_f32(singleToFloat(amplitude<headroom>(p)));
        return true;
    } else {
        const auto range = levelInterval<headroom>(p, logFinish(levelStart<headroom, Domain::Chain>(p)));
        const __m128i lo = _mm_castps_si128(singleToFloat(range.lo));
        const __m128i hi = _mm_castps_si128(singleToFloat(range.hi));
        out = _mm_cvtss_f32(_mm_castsi128_ps(lo));
        return _mm_cvtsi128_si32(lo) == _mm_cvtsi128_si32(hi);
    }
}

// The outputs of the groups the chain has settled, computed in three stages
// a group apart: the start of group g, the middle of g - 1 and the end of
// g - 2 side by side. Each stage is a short dependent sequence whose inputs
// are ready when it is issued, so it does not sit in the processor's queues
// waiting for its own earlier steps, crowding out the chain.
template <OutputForm form>
class OutputPipeline {
public:
    OutputPipeline(const double* powers, float* out) : powers_(powers), out_(out) {}

    LEVELSCOPE_INLINE void push(int32_t g) {
        if (form == OutputForm::Amplitude || form == OutputForm::HeadroomAmplitude) {
            outputQuad<form, Domain::Chain>(qload(powers_ + 4 * g), out_ + 4 * g);
            return;
        }
        if (finishing_ >= 0) finish();
        if (middle_ >= 0) {
            level_ = logFinish(terms_);
            finishing_ = middle_;
        }
        terms_ = levelStart<kHeadroom, Domain::Chain>(qload(powers_ + 4 * g));
        middle_ = g;
    }

    void flush() {
        if (finishing_ >= 0) finish();
        if (middle_ >= 0) {
            level_ = logFinish(terms_);
            finishing_ = middle_;
            middle_ = -1;
            finish();
        }
    }

private:
    static constexpr bool kHeadroom = form == OutputForm::HeadroomLevel;

    LEVELSCOPE_INLINE void finish() {
        levelFinish<kHeadroom, Domain::Chain>(qload(powers_ + 4 * finishing_), level_, out_ + 4 * finishing_);
        finishing_ = -1;
    }

    const double* const powers_;
    float* const out_;
    // The type spelt by deduction: GCC warns that it drops the attributes of
    // __m256d where that is written as a template argument.
    decltype(logStart(Quad{})) terms_{};
    Quad level_{};
    int32_t middle_ = -1, finishing_ = -1;
};

// A group of fewer than four: padded with its last value, stored in part.
template <OutputForm form, Domain domain>
void outputPartial(const double* power, float* out, int32_t n) {
    alignas(32) double p[4];
    alignas(16) float y[4];
    for (int32_t j = 0; j < 4; ++j) p[j] = power[j < n ? j : n - 1];
    outputQuad<form, domain>(qload(p), y);
    for (int32_t j = 0; j < n; ++j) out[j] = y[j];
}

template <OutputForm form, Domain domain>
void outputRun(const double* power, float* out, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) outputQuad<form, domain>(qload(power + i), out + i);
    if (i < n) outputPartial<form, domain>(power + i, out + i, n - i);
}

void outputsImpl(OutputForm form, const double* power, float* out, int32_t count) {
    switch (form) {
        case OutputForm::Amplitude:
            return outputRun<OutputForm::Amplitude, Domain::Any>(power, out, count);
        case OutputForm::Level:
            return outputRun<OutputForm::Level, Domain::Any>(power, out, count);
        case OutputForm::HeadroomAmplitude:
            return outputRun<OutputForm::HeadroomAmplitude, Domain::Any>(power, out, count);
        case OutputForm::HeadroomLevel:
            return outputRun<OutputForm::HeadroomLevel, Domain::Any>(power, out, count);
    }
}

// ---------------------------------------------------------------------------
// The chain.

struct StepConstants {
    __m128d attack, release;
};

// One step without the NaN hold, the ceiling or the floor; whether any of
// them would have fired is checked later, off the chain.
template <Kind kind>
LEVELSCOPE_INLINE __m128d fastStep(__m128d p, const ChunkBuffers& b, int32_t i, const StepConstants& k) {
    const __m128d nR = _mm_add_sd(_mm_load_sd(b.releaseTerm + i), _mm_mul_sd(p, k.release));
    if (kind == Kind::One) return nR;
    const __m128d s = _mm_load_sd(b.square + i);
    const __m128d rising = _mm_cmpgt_sd(s, p);
    if (kind == Kind::ZeroAttack) return select1(rising, s, nR);
    const __m128d nA = _mm_add_sd(_mm_load_sd(b.attackTerm + i), _mm_mul_sd(p, k.attack));
    return select1(rising, nA, nR);
}

// Whether the rule would have kept all four steps as the chain computed
// them: the unclamped step is the rule's own arithmetic in the rule's order,
// so a power in [2^-252, 1], or exactly +0.0 (which the floor gives back as
// it is), is the rule's too. NaN, -0.0 and anything else are not.
inline bool plainSteps(Quad powers) {
    const Quad inRange = qand(qge(powers, qset(kSilenceFloor)), qle(powers, qset(1.0)));
    return qmask(qor(inRange, qisPositiveZero(powers))) == 0xF;
}

// The chain runs this many groups of four ahead of the check and the
// outputs: by the time a group is checked and its outputs computed its
// powers are long known, so that work fills the processor's idle units
// beside the chain instead of queueing behind it, and the chain itself
// carries nothing but its own arithmetic.
constexpr int32_t kLagGroups = 8;

// Steps a chunk into b.power and writes the outputs (write) or nothing.
// power and both coefficients lie in [0, 1].
template <Kind kind, OutputForm form, bool write>
class ChunkChain {
public:
    ChunkChain(double& power, ChunkBuffers& b, int32_t n, const MeterCoefficients& c, float* out)
        : power_(power), b_(b), n_(n), c_(c), out_(out), outputs_(b.power, out) {}

    // anyHot: whether any group holds a square above full scale or NaN (and
    // b.hot says which; otherwise b.hot is not looked at).
    void run(bool anyHot) {
        const int32_t groups = n_ / 4;
        p_ = _mm_set_sd(power_);
        anyHot_ = anyHot;
        if (anyHot) {
            steps<true>(groups);
        } else {
            steps<false>(groups);
        }
        while (settled_ < groups) settle(groups - 1);
        if (write) outputs_.flush();
        // The last few samples go by the rule: too few to win anything.
        const int32_t rest = 4 * groups;
        if (rest < n_) ruleSteps(rest, n_ - rest);
        if (write && rest < n_) outputRun<form, Domain::Chain>(b_.power + rest, out_ + rest, n_ - rest);
        power_ = _mm_cvtsd_f64(p_);
    }

private:
    template <bool mayBeHot>
    LEVELSCOPE_INLINE void steps(int32_t groups) {
        const StepConstants k{_mm_set_sd(c_.attack), _mm_set_sd(c_.release)};
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t i = 4 * g;
            if (mayBeHot && b_.hot[g]) {
                // Clipping or NaN: the ceiling or the hold is bound to fire.
                ruleSteps(i, 4);
            } else {
                p_ = fastStep<kind>(p_, b_, i, k);
                _mm_store_sd(b_.power + i, p_);
                p_ = fastStep<kind>(p_, b_, i + 1, k);
                _mm_store_sd(b_.power + i + 1, p_);
                p_ = fastStep<kind>(p_, b_, i + 2, k);
                _mm_store_sd(b_.power + i + 2, p_);
                p_ = fastStep<kind>(p_, b_, i + 3, k);
                _mm_store_sd(b_.power + i + 3, p_);
            }
            if (g - settled_ >= kLagGroups) settle(g);
        }
    }

    void ruleSteps(int32_t from, int32_t count) {
        double q = _mm_cvtsd_f64(p_);
        stepsByRule(q, b_.square + from, count, c_, b_.power + from);
        p_ = _mm_set_sd(q);
    }

    // Checks the oldest unsettled group (the chain has reached group last)
    // and writes its outputs. A group the rule would have stepped otherwise
    // sends the chain back to it: it and every group after it up to last are
    // stepped again by the rule. Rare: a decay reaching the floor, a start
    // above full scale, coefficients near the ends of [0, 1].
    LEVELSCOPE_INLINE void settle(int32_t last) {
        const int32_t g = settled_;
        // Groups stepped by the rule itself need no check.
        const bool byRule = (anyHot_ && b_.hot[g]) || g < ruleThrough_;
        if (!byRule && !plainSteps(qload(b_.power + 4 * g))) {
            p_ = _mm_set_sd(g == 0 ? power_ : b_.power[4 * g - 1]);
            ruleSteps(4 * g, 4 * (last - g + 1));
            ruleThrough_ = last + 1;
        }
        if (write) outputs_.push(g);
        settled_ = g + 1;
    }

    double& power_;
    ChunkBuffers& b_;
    const int32_t n_;
    const MeterCoefficients& c_;
    float* const out_;
    OutputPipeline<form> outputs_;
    __m128d p_;
    int32_t settled_ = 0;
    int32_t ruleThrough_ = 0;  // groups below it were stepped again by the rule
    bool anyHot_ = false;
};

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
                    // By the fast route: the exact logarithm of 1.0 would
                    // cost more than a short silent slice itself.
                    alignas(16) float y[4];
                    outputQuad<form, Domain::Chain>(qset(0.0), y);
                    silence = y[0];
                    silenceKnown = true;
                }
                for (int32_t i = 0; i < n; ++i) out[at + i] = silence;
            }
            lastSquare = 0.0f;
            continue;
        }
        const bool anyHot = prepareChunk<kind>(in + at, n, oneMinusAttack, oneMinusRelease, b);
        ChunkChain<kind, form, write>(power, b, n, c, write ? out + at : nullptr).run(anyHot);
        lastSquare = static_cast<float>(b.square[n - 1]);
    }
}

// The chain starts from a power in [0, 1] (-0.0 included, NaN not), so that
// every power it or the rule produces is +-0.0 or lies in [2^-252, 1] (which
// the output forms rely on), and needs coefficients in [0, 1], for which it
// rarely has to go back. Any other state (none the module reaches) goes by
// the rule throughout.
inline bool chainCovers(double power, const MeterCoefficients& c) {
    return power >= 0.0 && power <= 1.0 && c.attack >= 0.0 && c.attack <= 1.0 && c.release >= 0.0 &&
           c.release <= 1.0;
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

// The rule's step, for slices too short to be worth a chunk. As on the
// chain, both candidates are computed by the rule's arithmetic and one is
// selected: under VU's equal times the power sits at the mean square, which
// the square falls either side of nearly as often, so a branch would
// mispredict slice after slice, and selecting the coefficient instead would
// lengthen the way from the power to the output.
LEVELSCOPE_INLINE double ruleStep(double power, float square, const MeterCoefficients& c) {
    const double s = square;
    const double viaAttack = (1.0 - c.attack) * s + power * c.attack;
    const double viaRelease = (1.0 - c.release) * s + power * c.release;
    const __m128d rising = _mm_cmpgt_sd(_mm_set_sd(s), _mm_set_sd(power));
    const double next = _mm_cvtsd_f64(select1(rising, _mm_set_sd(viaAttack), _mm_set_sd(viaRelease)));
    if (next != next) return power;
    if (next > 1.0) return 1.0;
    if (next < kSilenceFloor) return 0.0;
    return next;
}

// The outputs of a short slice the fast route left open, by the exact
// routine.
template <OutputForm form>
LEVELSCOPE_NOINLINE void settleShort(const double* powers, int open, float* out) {
    for (int32_t i = 0; open != 0; ++i, open >>= 1)
        if (open & 1) out[i] = meterOutput(powers[i], form);
}

// A slice of fewer than four samples (hosts cut blocks at every event): the
// rule sample by sample, each output on its own. power and the coefficients
// lie in [0, 1], so the powers stay in the chain's range.
//
// In a run of one-sample slices the logarithm's long chain of dependent
// operations outlasts the rest of the slice, and the processor gets the
// following slices under way beside it only as far as its window of
// instructions in flight reaches: every instruction a slice issues costs
// time there. Hence a function of its own, out of reach of the chunk path's
// register pressure, a Single per value, and the rare exact outputs after
// the loop, so that the loop keeps nothing across a call. (Writing those
// late is safe: an output buffer that a later sample of the slice would
// read from goes by the rule, see outputTrailsInput.)
template <OutputForm form>
LEVELSCOPE_NOINLINE void shortSlice(double& power, float& lastSquare, const MeterCoefficients& c, const float* in,
                                    float* out, int32_t frames) {
    double p = power;
    float square = lastSquare;
    double powers[3];  // one per sample: frames < 4
    int open = 0;
    for (int32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        square = x * x;
        p = ruleStep(p, square, c);
        powers[i] = p;
        if (!outputOne<form>(p, out[i])) open |= 1 << i;
    }
    power = p;
    lastSquare = square;
    if (open != 0) settleShort<form>(powers, open, out);
}

void sliceImpl(double& power, float& lastSquare, const MeterCoefficients& c, OutputForm form, const float* in,
               float* out, int32_t frames) {
    if (frames <= 0) return;
    if (!chainCovers(power, c) || outputTrailsInput(in, out, frames))
        return meterSliceByRule(power, lastSquare, c, form, in, out, frames);
    if (frames < 4) {
        switch (form) {
            case OutputForm::Amplitude:
                return shortSlice<OutputForm::Amplitude>(power, lastSquare, c, in, out, frames);
            case OutputForm::Level:
                return shortSlice<OutputForm::Level>(power, lastSquare, c, in, out, frames);
            case OutputForm::HeadroomAmplitude:
                return shortSlice<OutputForm::HeadroomAmplitude>(power, lastSquare, c, in, out, frames);
            case OutputForm::HeadroomLevel:
                return shortSlice<OutputForm::HeadroomLevel>(power, lastSquare, c, in, out, frames);
        }
    }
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
    if (!chainCovers(power, c)) {
        // Only the recurrence is asked for; the rule's route writes outputs,
        // so give it a scratch buffer a chunk at a time.
        float scratch[kChunk];
        for (int32_t at = 0; at < frames; at += kChunk) {
            const int32_t n = frames - at < kChunk ? frames - at : kChunk;
            meterSliceByRule(power, lastSquare, c, OutputForm::Amplitude, in + at, scratch, n);
        }
        return;
    }
    if (frames < 4) {
        for (int32_t i = 0; i < frames; ++i) {
            lastSquare = in[i] * in[i];
            power = ruleStep(power, lastSquare, c);
        }
        return;
    }
    sliceByKind<false, OutputForm::Amplitude>(power, lastSquare, c, in, nullptr, frames);
}
