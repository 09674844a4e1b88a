/*
 * Drives module instances block by block. startInstances creates and opens each instance with
 * buffers of its own, and startEvents lists what is due at sample 0. playBlock either holds a
 * sleeping instance's last output, or wakes it, sends the due events, runs process and notes any
 * new sleep request. tallyBlock follows each block to keep the highest and final outputs, and
 * finishInstances collects the reports and closes the instances.
 */
#include "host/session/session_instance.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace levelscope::host {

bool startInstances(const ModuleLibrary& library, const ModuleDescription& module,
                    const std::vector<InstancePlan>& plans, double rate, int32_t block, size_t capacity,
                    std::vector<SessionInstance>& instances, std::string& error) {
    instances = std::vector<SessionInstance>(plans.size());
    for (size_t k = 0; k < plans.size(); ++k) {
        SessionInstance& r = instances[k];
        r.instance = Instance::create(library, error);
        if (!r.instance) return false;
        if (!r.instance->readPins(r.pins, error)) return false;
        // Each instance reads its own pins; a count that differs from the plan's description stops
        // the run.
        if (r.pins.size() != module.pins.size()) {
            error = "the module declared " + std::to_string(r.pins.size()) + " pins to one instance and " +
                    std::to_string(module.pins.size()) + " to another";
            return false;
        }
        r.instance->open(static_cast<float>(rate), block, static_cast<int32_t>(r.pins.size()));
        // All four buffers hold capacity samples, which bounds the block length that process can
        // copy.
        r.input.assign(capacity, 0.0f);
        r.output.assign(capacity, 0.0f);
        r.silence.assign(capacity, 0.0f);
        r.scratch.assign(capacity, 0.0f);
        Instance::connectAudio(r.pins, module.input, module.output,
                               AudioBuffers{r.input.data(), r.output.data(), r.silence.data(), r.scratch.data()});
        r.report.label = plans[k].label;
        r.report.channel = plans[k].channel;
        // Starts below every number, so the first non-NaN output becomes the highest; NaN compares
        // false and is never taken.
        r.report.highest = -INFINITY;
    }
    return true;
}

std::vector<Due> startEvents(const ModuleDescription& module, const InstancePlan& plan, int32_t inputStatus) {
    // The input's status comes first, then each list pin's start item, all at sample 0.
    std::vector<Due> due{Due{0, module.input, inputStatus, 0}};
    for (const auto& [pin, item] : plan.settings) due.push_back(Due{0, pin, PinStatus_Static, item});
    return due;
}

namespace {

// Asleep with nothing due: the clock runs on and the output stays.
void hold(SessionInstance& r, size_t n, float* output) {
    std::fill(output, output + n, r.held);
    // Asleep frames are counted here, since no process call runs.
    r.report.asleepFrames += n;
}

// Something is due: the instance wakes before it hears of it.
void wake(SessionInstance& r) {
    r.asleep = false;
    // Resume is dispatched before the events are sent, so the instance hears them awake.
    r.instance->dispatch(DispatchOp_Resume);
}

void send(SessionInstance& r, const Due* events, size_t count) {
    for (size_t i = 0; i < count; ++i)
        r.instance->sendStatus(static_cast<uint32_t>(events[i].sample), events[i].pin, events[i].status,
                               events[i].value);
}

void process(SessionInstance& r, const float* input, size_t n, float* output) {
    std::copy(input, input + n, r.input.begin());
    // Cleared so that only a request made during this call counts.
    r.instance->host.sleepRequested = false;
    const auto started = std::chrono::steady_clock::now();
    r.instance->process(0, static_cast<int32_t>(n));
    r.report.processSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::copy(r.output.begin(), r.output.begin() + static_cast<ptrdiff_t>(n), output);
    // The block's last sample is the value a sleeping instance holds.
    r.held = r.output[n - 1];
}

}  // namespace

BlockOutcome playBlock(SessionInstance& r, uint32_t clock, const float* input, size_t n, const Due* events,
                       size_t eventCount, float* output) {
    BlockOutcome outcome;
    // Asleep with nothing due: there is no process call, and the outcome reports neither a wake
    // nor a sleep.
    if (r.asleep && eventCount == 0) {
        hold(r, n, output);
        return outcome;
    }
    HostSide& host = r.instance->host;
    // The events' samples are measured on this same clock.
    host.clock = clock;
    host.blockStart = clock;
    if (r.asleep) {
        wake(r);
        outcome.woke = true;
    }
    send(r, events, eventCount);
    process(r, input, n, output);
    // Honoured from the next block on: no process call until a resume,
    // while the clock keeps running.
    if (host.sleepRequested) {
        r.asleep = true;
        outcome.fellAsleep = true;
    }
    return outcome;
}

void followClock(SessionInstance& r, uint32_t clock) {
    // A sleeping instance is left untouched; any other gets the clock and a Resume, without a
    // process call.
    if (r.asleep) return;
    r.instance->host.clock = clock;
    r.instance->host.blockStart = clock;
    r.instance->dispatch(DispatchOp_Resume);
}

void tallyBlock(InstanceReport& report, uint64_t position, const float* output, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float v = output[i];
        if (v > report.highest) {
            report.highest = v;
            report.highestAt = position + i;
        }
    }
    report.final = output[n - 1];
}

std::vector<InstanceReport> finishInstances(std::vector<SessionInstance>& instances) {
    std::vector<InstanceReport> reports;
    for (SessionInstance& r : instances) {
        r.report.sleepRequests = r.instance->host.sleepRequests;
        // highest is still -INFINITY only when no output beat it, that is, when every sample was
        // NaN.
        if (r.report.highest == -INFINITY) r.report.highest = NAN;  // nothing but NaN came out
        reports.push_back(r.report);
        // The report is copied out before the instance is closed.
        r.instance->close();
    }
    return reports;
}

}  // namespace levelscope::host
