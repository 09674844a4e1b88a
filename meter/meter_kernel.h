// The metering kernels the module's routines call: one built for plain
// SSE2, which every x86 processor we run on has, and one for AVX2, chosen at
// run time where the processor has it. Both give exactly the bits of the
// per-sample rules in meter_math.h; they only order the work differently.
//
// How the kernels keep up with the recurrence: power is a serial chain (each
// sample's step needs the previous power), so everything that does not feed
// the chain is taken off it. Squares and the (1 - k) * square terms are
// computed for a whole chunk ahead, vectorised; the chain itself is a
// multiply, an add and at most one branch-free select; the ceiling, the floor
// and NaN, which almost never fire, are checked per group of four steps some
// way behind the chain, and a group that needs them is stepped again by the
// plain rule; the output forms are computed four at a time beside the chain,
// the logarithm by a bounded approximation that hands the few values it
// cannot settle to the exact routine.
#pragma once

#include <cstdint>

#include "meter/meter_math.h"

namespace levelscope::kernel {

enum class Path {
    Baseline,  // SSE2: every x86 processor this module runs on
    Avx2,      // where the processor and the operating system have it
};

// Whether this build has the path and this processor can run it.
bool available(Path path);

// The fastest available path: the one the module meters on. Decided when
// the library is loaded, so asking costs a load.
Path selectedPath();

// Meters frames samples from in to out (which may be the same buffer) on
// path (which must be available). power and lastSquare carry the state from
// slice to slice. Gives exactly the bits of smoothPower and meterOutput
// applied sample after sample, on every path.
void meterSlice(Path path, double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                const float* in, float* out, int32_t frames);

// The recurrence alone: power and lastSquare exactly as meterSlice leaves
// them, no output written. The module never calls it: it is the yardstick
// the benchmarks measure the output forms against, and the kernel test
// holds it to meterSlice's state. It ships in the module on purpose: it is
// the shipped chain (the same body, compiled in the same file with the same
// flags, as meterSlice's), which a copy built apart for the benchmark could
// not promise to be. It costs code (about 14 KB of the library's 192 KB, both
// paths) and no run time.
void powerSlice(Path path, double& power, float& lastSquare, const MeterCoefficients& coefficients,
                const float* in, int32_t frames);

// out[i] = meterOutput(power[i], form) for count values, four at a time.
void meterOutputs(Path path, OutputForm form, const double* power, float* out, int32_t count);

// What each instruction-set build of the kernel provides.
struct KernelEntries {
    void (*slice)(double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                  const float* in, float* out, int32_t frames);
    void (*powers)(double& power, float& lastSquare, const MeterCoefficients& coefficients, const float* in,
                   int32_t frames);
    void (*outputs)(OutputForm form, const double* power, float* out, int32_t count);
};

// Null entries where the build could not compile that path.
extern const KernelEntries kBaselineEntries;
extern const KernelEntries kAvx2Entries;

// The plain rule, out of line, shared by the kernels for the rare steps the
// fast chain leaves to it. squares[i] holds the square of sample i widened to
// double; powers[i] receives the power after sample i.
void stepsByRule(double& power, const double* squares, int32_t count, const MeterCoefficients& coefficients,
                 double* powers);

// The whole slice by the plain rule, sample after sample: for buffers that
// overlap without being the same, and for a power or coefficients outside
// [0, 1] (states the module never reaches).
void meterSliceByRule(double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                      const float* in, float* out, int32_t frames);

}  // namespace levelscope::kernel
