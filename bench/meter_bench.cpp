// Time per sample of the meter: the module's routine (fastest kernel path),
// the SSE2 baseline path, the plain per-sample transcription it must equal
// (reference_kernel.h) and the power recurrence alone, side by side in one
// run, then block processing with list events. A table of ratios follows the
// usual listing.
//
//   cmake --preset bench && cmake --build --preset bench
//   ./build/bench/bench/levelscope_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/module_base.h"
#include "levelscope/module_abi.h"
#include "meter/level_meter_module.h"
#include "meter/meter_kernel.h"
#include "meter/meter_math.h"
#include "reference_kernel.h"
#include "support/splitmix.h"

namespace levelscope {
namespace {

constexpr int32_t kSamplesPerIteration = 16384;
// Seconds per benchmark: about 340 of them in a full run.
constexpr double kMinTime = 0.2;
const char* const kBallisticsNames[] = {"VU", "PPM", "Peak", "Headroom"};
const char* const kTypeNames[] = {"dB", "linear"};
const int32_t kSlices[] = {1, 16, 256, 4096};

// Blocks with list events: (frames, events per block); the last is one
// change per sample.
const std::pair<int32_t, int32_t> kBlockEvents[] = {{256, 0}, {256, 1}, {256, 16}, {1024, 0}, {1024, 1024}};
const int32_t kQueueLengths[] = {1024, 65536, 1000000};
std::string blockName(int32_t block, int32_t events) {
    return "block/" + std::to_string(block) + "/events:" + std::to_string(events);
}
std::string queueName(const char* order, int32_t count, bool handle) {
    return std::string(handle ? "queue-and-handle/" : "queue/") + order + "/" + std::to_string(count);
}

enum Signal { Noise, BurstAndDecay, Silence, SignalCount };
const char* const kSignalNames[] = {"noise", "burst", "silence"};

// White noise at -10 dBFS power; a burst of it every 4096 samples with
// silence in between (the level rises, then decays); and digital silence.
std::vector<float> makeSignal(Signal which) {
    std::vector<float> s(kSamplesPerIteration, 0.0f);
    if (which == Silence) return s;
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int32_t i = 0; i < kSamplesPerIteration; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double u = static_cast<double>(state >> 11) * 0x1p-53 * 2.0 - 1.0;  // [-1, 1)
        const bool on = which == Noise || i % 4096 < 512;
        s[static_cast<size_t>(i)] = on ? static_cast<float>(0.5477 * u) : 0.0f;
    }
    return s;
}

const std::vector<float>& signal(Signal which) {
    static const std::vector<float> signals[] = {makeSignal(Noise), makeSignal(BurstAndDecay), makeSignal(Silence)};
    return signals[which];
}

void finish(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamplesPerIteration);
    state.counters["samples"] = kSamplesPerIteration;
}

// The module's own routine: coefficient cache, then the selected kernel.
void moduleRoutine(benchmark::State& state, int16_t ballistics, int16_t type, int32_t slice, Signal which) {
    LevelMeterModule meter(nullptr);
    meter.ballistics = ballistics;
    meter.outputType = type;
    std::vector<float> in = signal(which), out(in.size());
    meter.inputBuffer = in.data();
    meter.outputBuffer = out.data();
    for (auto _ : state) {
        for (int32_t at = 0; at < kSamplesPerIteration; at += slice) meter.processMeter(at, slice);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// One kernel path directly, with the coefficients taken once.
void kernelPath(benchmark::State& state, kernel::Path path, int16_t ballistics, int16_t type, int32_t slice,
                Signal which) {
    const MeterCoefficients c = meterCoefficients(ballistics, 44100.0f);
    const OutputForm form = outputForm(ballistics, type);
    const std::vector<float>& in = signal(which);
    std::vector<float> out(in.size());
    double power = 0.0;
    float lastSquare = 0.0f;
    for (auto _ : state) {
        for (int32_t at = 0; at < kSamplesPerIteration; at += slice)
            kernel::meterSlice(path, power, lastSquare, c, form, in.data() + at, out.data() + at, slice);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void referenceKernel(benchmark::State& state, int16_t ballistics, int16_t type, int32_t slice, Signal which) {
    reference::ReferenceMeter m;
    m.ballistics = ballistics;
    m.outputType = type;
    const std::vector<float>& in = signal(which);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (int32_t at = 0; at < kSamplesPerIteration; at += slice)
            reference::referenceSlice(m, in.data() + at, out.data() + at, slice);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The chain of power steps and nothing else: the limit the output forms
// are measured against.
void recurrence(benchmark::State& state, int16_t ballistics, int32_t slice, Signal which) {
    const MeterCoefficients c = meterCoefficients(ballistics, 44100.0f);
    const std::vector<float>& in = signal(which);
    double power = 0.0;
    float lastSquare = 0.0f;
    const kernel::Path path = kernel::selectedPath();
    for (auto _ : state) {
        for (int32_t at = 0; at < kSamplesPerIteration; at += slice)
            kernel::powerSlice(path, power, lastSquare, c, in.data() + at, slice);
        benchmark::DoNotOptimize(power);
    }
    finish(state);
}

// ---------------------------------------------------------------------------
// Block processing: blocks through the process entry (with its
// floating-point guard), with list events that switch the ballistics and the
// output type at their samples; and queuing itself, as a host sending dense
// automation does it: one list change after another, each later than the
// last.

uint32_t gHostClock = 0;

int32_t benchHost(ModuleStruct*, int32_t opcode, int32_t, int32_t, void*, float) {
    if (opcode == HostOp_GetSampleClock) return static_cast<int32_t>(gHostClock);
    if (opcode == HostOp_GetPinCount) return 4;
    return 0;
}

// An open meter with its input streaming, allocated as main does: closing
// the record destroys the instance.
struct OpenMeter {
    LevelMeterModule& meter = *new LevelMeterModule(&benchHost);
    ModuleStruct* record = meter.moduleStruct();

    OpenMeter() {
        dispatch(DispatchOp_Open);
        Event streaming{meter.sampleClock(), EventType_PinStatusChange, PinStatus_Streaming, 0,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(MeterPin::Input)), nullptr};
        dispatch(DispatchOp_AddEvent, &streaming);
    }
    ~OpenMeter() { dispatch(DispatchOp_Close); }
    int32_t dispatch(int32_t opcode, void* pointer = nullptr) {
        return record->dispatcher(record, opcode, 0, 0, pointer, 0.0f);
    }
    // The change-th list change, stamped at; alternately a new ballistics
    // and a new output type.
    void queueChange(uint32_t at, int32_t change) {
        const bool ballistics = change % 2 == 0;
        const MeterPin pin = ballistics ? MeterPin::Ballistics : MeterPin::OutputType;
        Event ev{at, EventType_PinStatusChange, PinStatus_Static, ballistics ? (change / 2) % 4 : (change / 2) % 2,
                 reinterpret_cast<void*>(static_cast<uintptr_t>(pin)), nullptr};
        dispatch(DispatchOp_AddEvent, &ev);
    }
};

void blockProcessing(benchmark::State& state, int32_t block, int32_t eventsPerBlock) {
    OpenMeter m;
    std::vector<float> in = signal(Noise), out(static_cast<size_t>(block));
    m.meter.outputBuffer = out.data();
    int32_t blocks = 0, change = 0;
    for (auto _ : state) {
        const uint32_t start = m.meter.sampleClock();
        for (int32_t e = 0; e < eventsPerBlock; ++e, ++change)
            m.queueChange(start + static_cast<uint32_t>((e * block) / eventsPerBlock + block / (2 * eventsPerBlock)),
                          change);
        m.meter.inputBuffer = in.data() + (blocks % (kSamplesPerIteration / block)) * block;
        m.record->process(m.record, 0, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        ++blocks;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
    state.counters["samples"] = block;
}

// How the host sends a queue's worth of list changes: in time order (as
// automation comes), latest first, or shuffled.
enum Order { InTimeOrder, Reverse, Random, OrderCount };
const char* const kOrderNames[] = {"in-time-order", "reverse-order", "random-order"};

// The samples, from the clock, of count changes sent in that order.
std::vector<uint32_t> queueOffsets(Order order, int32_t count) {
    std::vector<uint32_t> offsets(static_cast<size_t>(count));
    for (int32_t e = 0; e < count; ++e)
        offsets[static_cast<size_t>(e)] = static_cast<uint32_t>(order == Reverse ? count - 1 - e : e);
    if (order == Random) {
        SplitMix64 random(0x51DE);
        for (size_t i = offsets.size(); i > 1; --i) std::swap(offsets[i - 1], offsets[random.next() % i]);
    }
    return offsets;
}

// Queuing count list changes through the dispatcher, then (with handle) the
// empty call that handles them all in order; without, that call is not
// timed. Each change is one ballistics or output type change.
void queueing(benchmark::State& state, Order order, int32_t count, bool handle) {
    OpenMeter m;
    std::vector<float> in(1, 0.0f), out(1);
    m.meter.inputBuffer = in.data();
    m.meter.outputBuffer = out.data();
    const std::vector<uint32_t> offsets = queueOffsets(order, count);
    // One round untimed first: then every node comes from the free list, as
    // in a session that has queued this deep before.
    for (int32_t e = 0; e < count; ++e) m.queueChange(m.meter.sampleClock() + offsets[static_cast<size_t>(e)], e);
    m.record->process(m.record, 0, 0);
    for (auto _ : state) {
        const uint32_t start = m.meter.sampleClock();
        for (int32_t e = 0; e < count; ++e) m.queueChange(start + offsets[static_cast<size_t>(e)], e);
        if (!handle) state.PauseTiming();
        m.record->process(m.record, 0, 0);
        if (!handle) state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters["events"] = count;
}

// ---------------------------------------------------------------------------
// Reporting: the usual listing, then ns/sample side by side with ratios.

struct Key {
    std::string ballistics, type, slice, signal;
    bool operator<(const Key& o) const {
        return std::tie(ballistics, type, slice, signal) < std::tie(o.ballistics, o.type, o.slice, o.signal);
    }
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With --benchmark_repetitions the fastest repetition stands for
            // the runs: on a shared machine the slower ones measure the
            // neighbours.
            const bool best = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (!best && (run.run_type != Run::RT_Iteration || run.iterations == 0)) continue;
            auto samples = run.counters.find("samples");
            if (samples == run.counters.end()) samples = run.counters.find("events");
            if (samples == run.counters.end() || samples->second.value <= 0.0) continue;
            const double ns = run.GetAdjustedCPUTime() * timeUnitToNs(run.time_unit) / samples->second.value;
            const std::string& name = run.run_name.function_name;
            if (best) {
                nsPerSample_[name] = ns;
                fromBest_[name] = true;
            } else if (!fromBest_[name]) {
                nsPerSample_[name] = ns;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns/sample (CPU time); module = the module's routine on the selected path (%s)\n",
                    kernel::selectedPath() == kernel::Path::Avx2 ? "AVX2" : "SSE2 baseline");
        std::printf("%-9s %-7s %5s %-8s %9s %9s %9s %9s %10s %10s\n", "ballist.", "type", "slice", "signal",
                    "reference", "module", "baseline", "recur.", "mod/recur", "ref/mod");
        for (int b = 0; b < 4; ++b)
            for (int t = 0; t < 2; ++t)
                for (int32_t slice : kSlices)
                    for (int s = 0; s < SignalCount; ++s) {
                        const std::string tail = std::string(kBallisticsNames[b]) + "/" + kTypeNames[t] + "/" +
                                                 std::to_string(slice) + "/" + kSignalNames[s];
                        const double ref = find("reference/" + tail), mod = find("module/" + tail),
                                     base = find("baseline/" + tail),
                                     rec = find(std::string("recurrence/") + kBallisticsNames[b] + "/" +
                                                std::to_string(slice) + "/" + kSignalNames[s]);
                        if (mod <= 0.0) continue;
                        std::printf("%-9s %-7s %5d %-8s %9s %9.3f %9s %9s %10s %10s\n", kBallisticsNames[b],
                                    kTypeNames[t], slice, kSignalNames[s], text(ref).c_str(), mod,
                                    text(base).c_str(), text(rec).c_str(), ratio(mod, rec).c_str(),
                                    ratio(ref, mod).c_str());
                    }
        for (const auto& [block, events] : kBlockEvents) {
            const double ns = find(blockName(block, events));
            if (ns > 0.0) std::printf("block of %d, %4d list events: %.3f ns/sample\n", block, events, ns);
        }
        for (bool handle : {false, true})
            for (const char* order : kOrderNames)
                for (int32_t count : kQueueLengths) {
                    const double ns = find(queueName(order, count, handle));
                    if (ns > 0.0)
                        std::printf("%7d list changes %s, %-13s: %7.1f ns/event, %.4f s in all\n", count,
                                    handle ? "queued and handled" : "queued            ", order, ns,
                                    ns * count * 1e-9);
                }
        std::fflush(stdout);
    }

private:
    static double timeUnitToNs(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1.0;
        }
    }
    double find(const std::string& name) const {
        const auto it = nsPerSample_.find(name);
        return it == nsPerSample_.end() ? -1.0 : it->second;
    }
    static std::string text(double ns) {
        if (ns <= 0.0) return "-";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", ns);
        return buf;
    }
    static std::string ratio(double a, double b) {
        if (a <= 0.0 || b <= 0.0) return "-";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", a / b);
        return buf;
    }
    std::map<std::string, double> nsPerSample_;
    std::map<std::string, bool> fromBest_;
};

double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// Every benchmark runs for kMinTime and, with repetitions, reports its
// fastest one as "min".
void configure(benchmark::internal::Benchmark* b) { b->MinTime(kMinTime)->ComputeStatistics("min", fastest); }

void registerAll() {
    for (int s = 0; s < SignalCount; ++s) {
        const Signal which = static_cast<Signal>(s);
        for (int32_t slice : kSlices) {
            for (int16_t b = 0; b < 4; ++b) {
                const std::string bs = std::string(kBallisticsNames[b]) + "/";
                for (int16_t t = 0; t < 2; ++t) {
                    const std::string tail =
                        bs + kTypeNames[t] + "/" + std::to_string(slice) + "/" + kSignalNames[s];
                    benchmark::RegisterBenchmark(("reference/" + tail).c_str(), referenceKernel, b, t, slice,
                                                 which)
                        ->Apply(configure);
                    benchmark::RegisterBenchmark(("module/" + tail).c_str(), moduleRoutine, b, t, slice, which)
                        ->Apply(configure);
                    if (kernel::selectedPath() != kernel::Path::Baseline)
                        benchmark::RegisterBenchmark(("baseline/" + tail).c_str(), kernelPath,
                                                     kernel::Path::Baseline, b, t, slice, which)
                            ->Apply(configure);
                }
                benchmark::RegisterBenchmark(
                    ("recurrence/" + bs + std::to_string(slice) + "/" + kSignalNames[s]).c_str(), recurrence, b,
                    slice, which)
                    ->Apply(configure);
            }
        }
    }
    for (const auto& [block, events] : kBlockEvents)
        benchmark::RegisterBenchmark(blockName(block, events).c_str(), blockProcessing, block, events)
            ->Apply(configure);
    for (bool handle : {false, true})
        for (int o = 0; o < OrderCount; ++o)
            for (int32_t count : kQueueLengths)
                benchmark::RegisterBenchmark(queueName(kOrderNames[o], count, handle).c_str(), queueing,
                                             static_cast<Order>(o), count, handle)
                    ->Apply(configure);
}

}  // namespace
}  // namespace levelscope

int main(int argc, char** argv) {
    levelscope::registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    levelscope::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
