// What `run --csv` costs: the CSV trace of stereo audio metered by all four
// ballistics (2 input and 8 meter columns a row), written through the
// host's own CsvSink to /dev/null, so that the figure is the formatting and
// writing and nothing of a disk. Also thinned with --csv-every 10. The
// counter audio_hour_s is the seconds a full hour of such audio takes.
//
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/levelscope_csv_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/run/csv_sink.h"

namespace levelscope::host {
namespace {

constexpr double kRate = 48000.0;
constexpr size_t kBlock = 1024;
constexpr size_t kBlocksPerIteration = 47;  // about a second of audio

// Values like a run's: a sine at the input, readings that move slowly.
void fill(std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs, uint64_t start) {
    for (size_t c = 0; c < inputs.size(); ++c)
        for (size_t i = 0; i < kBlock; ++i)
            inputs[c][i] = static_cast<float>(0.7 * std::sin(0.13 * static_cast<double>(start + i) + c));
    for (size_t k = 0; k < outputs.size(); ++k)
        for (size_t i = 0; i < kBlock; ++i)
            outputs[k][i] = static_cast<float>(0.5 + 0.4 * std::sin(1e-4 * static_cast<double>(start + i) + k));
}

void BM_CsvStereoAllBallistics(benchmark::State& state) {
    const uint64_t every = static_cast<uint64_t>(state.range(0));
    std::string error;
    std::unique_ptr<CsvSink> sink =
        CsvSink::create("/dev/null", kRate, {"input ch1", "input ch2"},
                        {"ch1 VU", "ch1 PPM", "ch1 Peak", "ch1 Headroom", "ch2 VU", "ch2 PPM", "ch2 Peak", "ch2 Headroom"},
                        every, error);
    if (!sink) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::vector<float>> inputs(2, std::vector<float>(kBlock)), outputs(8, std::vector<float>(kBlock));
    // Different values each block, prepared outside the timing.
    std::vector<std::vector<std::vector<float>>> blockInputs, blockOutputs;
    for (size_t b = 0; b < kBlocksPerIteration; ++b) {
        fill(inputs, outputs, b * kBlock);
        blockInputs.push_back(inputs);
        blockOutputs.push_back(outputs);
    }
    uint64_t position = 0;
    for (auto _ : state) {
        for (size_t b = 0; b < kBlocksPerIteration; ++b) {
            if (!sink->block(position, kBlock, blockInputs[b], blockOutputs[b], error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            position += kBlock;
        }
    }
    sink->finish(error);
    const double frames = static_cast<double>(kBlock * kBlocksPerIteration);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
    // Seconds of wall time per hour of audio.
    state.counters["audio_hour_s"] = benchmark::Counter(frames / (3600.0 * kRate) * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CsvStereoAllBallistics)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace levelscope::host

BENCHMARK_MAIN();
