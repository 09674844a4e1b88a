#include "host/run/run_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "host/library/platform_interrupts.h"
#include "host/module_host/instance.h"

namespace levelscope::host {

namespace {

struct Running {
    std::unique_ptr<Instance> instance;
    std::vector<PinInfo> pins;
    std::vector<float> input;
    std::vector<float> output;
    std::vector<float> scratch;  // for audio pins beyond the first of each direction
    bool asleep = false;
    float held = 0.0f;  // the last sample written, what a sleeping instance shows
    InstanceReport report;
};

// Everything an instance gets at a sample, in the order it is sent.
struct Due {
    uint64_t sample;
    int32_t pin;
    int32_t status;
    int32_t value;
};

}  // namespace

bool runSession(const ModuleLibrary& library, const RunPlan& plan, AudioSource& source,
                const std::vector<BlockSink*>& sinks, std::vector<InstanceReport>& reports, std::string& error,
                const std::function<void(double)>& progress) {
    const uint64_t total = plan.totalFrames();
    const size_t block = static_cast<size_t>(plan.block);
    std::vector<float> zeros(block, 0.0f);

    // The input's status, which every instance receives.
    const Due streams{0, plan.module.input, plan.audioFrames > 0 ? PinStatus_Streaming : PinStatus_Static, 0};
    const bool stops = plan.audioFrames > 0 && plan.tailFrames > 0;
    const Due stopped{plan.audioFrames, plan.module.input, PinStatus_Static, 0};

    std::vector<Running> running(plan.instances.size());
    std::vector<std::vector<Due>> dues(plan.instances.size());
    for (size_t k = 0; k < running.size(); ++k) {
        Running& r = running[k];
        r.instance = Instance::create(library, error);
        if (!r.instance) return false;
        if (!r.instance->readPins(r.pins, error)) return false;
        if (r.pins.size() != plan.module.pins.size()) {
            error = "the module declared " + std::to_string(r.pins.size()) + " pins to one instance and " +
                    std::to_string(plan.module.pins.size()) + " to another";
            return false;
        }
        r.instance->open(static_cast<float>(plan.rate), plan.block, static_cast<int32_t>(r.pins.size()));
        r.input.assign(block, 0.0f);
        r.output.assign(block, 0.0f);
        r.scratch.assign(block, 0.0f);
        Instance::connectAudio(r.pins, plan.module.input, plan.module.output,
                               AudioBuffers{r.input.data(), r.output.data(), zeros.data(), r.scratch.data()});

        // At one sample: the input's status first, then the instance's own
        // settings, then the changes in the order given.
        std::vector<Due>& due = dues[k];
        due.push_back(streams);
        for (const auto& [pin, item] : plan.instances[k].settings) due.push_back(Due{0, pin, PinStatus_Static, item});
        if (stops) due.push_back(stopped);
        for (const TimedChange& c : plan.changes)
            if (c.instances.empty() || std::find(c.instances.begin(), c.instances.end(), k) != c.instances.end())
                due.push_back(Due{c.sample, c.pin, PinStatus_Static, c.item});
        std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.sample < b.sample; });

        r.report.label = plan.instances[k].label;
        r.report.channel = plan.instances[k].channel;
        r.report.highest = -INFINITY;
    }

    std::vector<std::vector<float>> inputs(plan.channels, std::vector<float>(block, 0.0f));
    std::vector<std::vector<float>> outputs(running.size(), std::vector<float>(block, 0.0f));
    std::vector<size_t> next(running.size(), 0);

    for (uint64_t position = 0; position < total; position += block) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block, total - position));
        // Audio while it lasts, then the silence of a stopped input.
        const uint64_t audioHere = position < plan.audioFrames ? std::min<uint64_t>(n, plan.audioFrames - position) : 0;
        if (audioHere > 0 && !source.read(static_cast<size_t>(audioHere), inputs, error)) return false;
        for (auto& channel : inputs) std::fill(channel.begin() + static_cast<ptrdiff_t>(audioHere), channel.end(), 0.0f);

        const uint32_t clock = static_cast<uint32_t>(position);
        for (size_t k = 0; k < running.size(); ++k) {
            Running& r = running[k];
            HostSide& host = r.instance->host;
            std::vector<Due>& due = dues[k];
            size_t& at = next[k];
            const bool eventsHere = at < due.size() && due[at].sample < position + n;

            if (r.asleep && !eventsHere) {
                std::fill(outputs[k].begin(), outputs[k].begin() + static_cast<ptrdiff_t>(n), r.held);
                r.report.asleepFrames += n;
                continue;
            }
            host.clock = clock;
            host.blockStart = clock;
            if (r.asleep) {
                // Something is due: wake the instance before it hears of it.
                r.asleep = false;
                r.report.sleeps.back().end = position;
                r.instance->dispatch(DispatchOp_Resume);
            }
            for (; at < due.size() && due[at].sample < position + n; ++at)
                r.instance->sendStatus(static_cast<uint32_t>(due[at].sample), due[at].pin, due[at].status,
                                       due[at].value);

            std::copy(inputs[r.report.channel].begin(), inputs[r.report.channel].begin() + static_cast<ptrdiff_t>(n),
                      r.input.begin());
            host.sleepRequested = false;
            const auto started = std::chrono::steady_clock::now();
            r.instance->process(0, static_cast<int32_t>(n));
            r.report.processSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

            std::copy(r.output.begin(), r.output.begin() + static_cast<ptrdiff_t>(n), outputs[k].begin());
            r.held = r.output[n - 1];
            if (host.sleepRequested) {
                // Honoured from the next block on: no process call until a
                // resume, while the clock keeps running.
                r.asleep = true;
                r.report.sleeps.push_back(SleepSpan{position + n, total});
            }
        }

        for (size_t k = 0; k < running.size(); ++k) {
            InstanceReport& report = running[k].report;
            for (size_t i = 0; i < n; ++i) {
                const float v = outputs[k][i];
                if (v > report.highest) {
                    report.highest = v;
                    report.highestAt = position + i;
                }
            }
            report.final = outputs[k][n - 1];
        }
        for (BlockSink* sink : sinks)
            if (!sink->block(position, n, inputs, outputs, error)) return false;
        if (platform::interruptRequested()) {
            error = "interrupted; nothing written";
            return false;
        }
        if (progress) progress(static_cast<double>(position + n) / static_cast<double>(total));
    }

    reports.clear();
    for (Running& r : running) {
        r.report.sleepRequests = r.instance->host.sleepRequests;
        if (r.report.highest == -INFINITY) r.report.highest = NAN;  // nothing but NaN came out
        reports.push_back(r.report);
        r.instance->close();
    }
    return true;
}

}  // namespace levelscope::host
