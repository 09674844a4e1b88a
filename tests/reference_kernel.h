// The meter written straight from its rules, one sample after another: the
// oracle the kernels are compared with bit for bit in meter_kernel_test.cpp,
// and the yardstick the benchmarks time them against.
//
// Deliberately plain and self-contained: the coefficients are taken afresh
// for every slice, the output form is chosen per sample, and nothing is
// shared with meter/ except our exp and log10, so a fault in the kernels
// cannot hide by being copied here.
#pragma once

#include <cmath>
#include <cstdint>

#include "meter/exact_math.h"

namespace levelscope::reference {

struct ReferenceMeter {
    double power = 0.0;
    float lastSquare = 0.0f;
    int16_t ballistics = 0;
    int16_t outputType = 0;
    float sampleRate = 44100.0f;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
};

// Steps frames samples with the given coefficients and writes the output
// form the selectors choose: the per-sample part of a slice.
inline void referenceSteps(double& power, float& lastSquare, double attack, double release, int16_t ballistics,
                           int16_t outputType, const float* in, float* out, int32_t frames) {
    const bool headroom = ballistics == 3;
    double p = power;
    for (int32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        const float square = x * x;
        lastSquare = square;
        const double s = square;
        const double k = s > p ? attack : release;
        double next = (1.0 - k) * s + p * k;
        if (std::isnan(next)) {
            next = p;  // the step is dropped, power kept as it was
        } else if (next > 1.0) {
            next = 1.0;
        } else if (next < 0x1p-252) {
            next = 0.0;
        }
        p = next;

        double y;
        if (outputType == 0) {
            y = headroom ? 1.0 - std::sqrt(p) : std::sqrt(p);
        } else if (headroom) {
            y = p < 1.0 ? exactLog10(1.0 - p) + 1.0 : -1000.0;
        } else {
            y = p > 0.0 ? exactLog10(p) + 1.0 : -1000.0;
        }
        out[i] = static_cast<float>(y);
    }
    power = p;
}

// One slice: what processMeter does with frames samples of in and out.
inline void referenceSlice(ReferenceMeter& m, const float* in, float* out, int32_t frames) {
    double attackSeconds = 0.0, releaseSeconds = 0.03;  // Peak, Headroom and anything unknown
    if (m.ballistics == 0) {
        attackSeconds = 0.1;
        releaseSeconds = 0.1;
    } else if (m.ballistics == 1) {
        attackSeconds = 0.017;
        releaseSeconds = 0.65;
    }
    const double fs = m.sampleRate;
    m.attackCoefficient = attackSeconds > 0.0 ? exactExp(-1.0 / (fs * attackSeconds)) : 0.0;
    m.releaseCoefficient = exactExp(-1.0 / (fs * releaseSeconds));
    if (frames <= 0 || in == nullptr || out == nullptr) return;
    referenceSteps(m.power, m.lastSquare, m.attackCoefficient, m.releaseCoefficient, m.ballistics, m.outputType, in,
                   out, frames);
}

}  // namespace levelscope::reference
