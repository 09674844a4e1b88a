// Which kernel build runs, and the plain rule the kernels fall back on.
#include "meter/meter_kernel.h"

namespace levelscope {

namespace kernel {

namespace {

// Asks the processor itself whether it reports AVX2. Outside the GCC or Clang x86 branch the
// answer is false, so only the baseline path runs.
bool processorHasAvx2() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    // __builtin_cpu_init must come first here because kAvx2Runs calls this during static
    // initialisation, which may run before the library's own feature data is filled in.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// Decided once, when the library is loaded: the audio path only reads it.
const bool kAvx2Runs = kAvx2Entries.slice != nullptr && processorHasAvx2();

// Any path but Avx2 maps to the baseline table. Callers must have checked available(path), since
// in a build without AVX2 the AVX2 table holds only null pointers.
const KernelEntries& entries(Path path) { return path == Path::Avx2 ? kAvx2Entries : kBaselineEntries; }

}  // namespace

// Baseline always counts; AVX2 counts only when the build filled its entries and the processor
// reports it.
bool available(Path path) { return path == Path::Baseline || kAvx2Runs; }

Path selectedPath() { return kAvx2Runs ? Path::Avx2 : Path::Baseline; }

void meterSlice(Path path, double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                const float* in, float* out, int32_t frames) {
    entries(path).slice(power, lastSquare, coefficients, form, in, out, frames);
}

void powerSlice(Path path, double& power, float& lastSquare, const MeterCoefficients& coefficients,
                const float* in, int32_t frames) {
    entries(path).powers(power, lastSquare, coefficients, in, frames);
}

void meterOutputs(Path path, OutputForm form, const double* power, float* out, int32_t count) {
    entries(path).outputs(form, power, out, count);
}

// Each square was a float widened to double, so narrowing it back for smoothPower is exact. The
// running power stays in a local and is written back once at the end.
void stepsByRule(double& power, const double* squares, int32_t count, const MeterCoefficients& coefficients,
                 double* powers) {
    double p = power;
    for (int32_t i = 0; i < count; ++i) {
        p = smoothPower(p, static_cast<float>(squares[i]), coefficients);
        powers[i] = p;
    }
    power = p;
}

// Each sample is read before its output is written, so any overlap of in and out gives the
// sample-by-sample result.
void meterSliceByRule(double& power, float& lastSquare, const MeterCoefficients& coefficients, OutputForm form,
                      const float* in, float* out, int32_t frames) {
    double p = power;
    // With frames of 0 the loop never runs, and power and lastSquare come back unchanged.
    float square = lastSquare;
    for (int32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        square = x * x;
        p = smoothPower(p, square, coefficients);
        out[i] = meterOutput(p, form);
    }
    power = p;
    lastSquare = square;
}

}  // namespace kernel

}  // namespace levelscope
