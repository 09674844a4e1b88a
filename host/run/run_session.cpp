/*
 * Runs a RunPlan offline. startInstances builds one SessionInstance per planned instance, and
 * eventList turns the plan into each instance's sorted list of due events. The block loop reads
 * audio, or silence past its end, and gives each instance the events inside the block through
 * playBlock. It then tallies every output and passes each block to the sinks. The cursor in next
 * keeps an event from being sent twice, and sleep spans are opened and closed from playBlock's
 * outcomes.
 */
#include "host/run/run_session.h"

#include <algorithm>

#include "host/library/platform_interrupts.h"

namespace levelscope::host {

namespace {

// Everything instance k hears in the run, by sample: its start, the input
// stopping at the end of the audio when a tail follows, the input's status
// changes and then the list changes that go to it, in the order given
// among those of one sample (the order a live session sends them in).
std::vector<Due> eventList(const RunPlan& plan, size_t k) {
    // With no audio at all the input starts Static, so a tail-only run never reports a stream.
    const int32_t status = plan.audioFrames > 0 ? PinStatus_Streaming : PinStatus_Static;
    std::vector<Due> due = startEvents(plan.module, plan.instances[k], status);
    // The input visibly stops only when a tail follows; without one the run ends at the last audio
    // sample.
    if (plan.audioFrames > 0 && plan.tailFrames > 0)
        due.push_back(Due{plan.audioFrames, plan.module.input, PinStatus_Static, 0});
    // An empty instance list means the change goes to every instance.
    auto reaches = [k](const TimedChange& c) {
        return c.instances.empty() || std::find(c.instances.begin(), c.instances.end(), k) != c.instances.end();
    };
    for (const TimedChange& c : plan.inputChanges)
        if (reaches(c)) due.push_back(Due{c.sample, c.pin, c.item, 0});
    for (const TimedChange& c : plan.changes)
        if (reaches(c)) due.push_back(Due{c.sample, c.pin, PinStatus_Static, c.item});
    // stable_sort keeps the order things were pushed within one sample: start events, the input
    // stop, input status changes, then list changes.
    std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.sample < b.sample; });
    return due;
}

// Audio while it lasts, then the silence of a stopped input.
bool readBlock(const RunPlan& plan, AudioSource& source, uint64_t position, size_t n,
               std::vector<std::vector<float>>& inputs, std::string& error) {
    // Example: 1500 audio frames, block 1024, position 1024 gives audioHere = min(1024, 476) =
    // 476, then 548 frames of silence; at position 2048 audioHere is 0.
    const uint64_t audioHere = position < plan.audioFrames ? std::min<uint64_t>(n, plan.audioFrames - position) : 0;
    if (audioHere > 0 && !source.read(static_cast<size_t>(audioHere), inputs, error)) return false;
    // Zeroes from audioHere to the buffer's end, which also clears the frames past n in a short
    // last block.
    for (auto& channel : inputs) std::fill(channel.begin() + static_cast<ptrdiff_t>(audioHere), channel.end(), 0.0f);
    return true;
}

}  // namespace

bool runSession(const ModuleLibrary& library, const RunPlan& plan, AudioSource& source,
                const std::vector<BlockSink*>& sinks, std::vector<InstanceReport>& reports, std::string& error,
                const std::function<void(double)>& progress) {
    const uint64_t total = plan.totalFrames();
    const size_t block = static_cast<size_t>(plan.block);

    std::vector<SessionInstance> running;
    if (!startInstances(library, plan.module, plan.instances, plan.rate, plan.block, block, running, error))
        return false;
    std::vector<std::vector<Due>> dues(running.size());
    for (size_t k = 0; k < running.size(); ++k) dues[k] = eventList(plan, k);

    std::vector<std::vector<float>> inputs(plan.channels, std::vector<float>(block, 0.0f));
    std::vector<std::vector<float>> outputs(running.size(), std::vector<float>(block, 0.0f));
    std::vector<size_t> next(running.size(), 0);

    for (uint64_t position = 0; position < total; position += block) {
        // The last block is short: total 2500 with block 1024 gives blocks of 1024, 1024 and 452.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block, total - position));
        if (!readBlock(plan, source, position, n, inputs, error)) return false;

        for (size_t k = 0; k < running.size(); ++k) {
            SessionInstance& r = running[k];
            const std::vector<Due>& due = dues[k];
            size_t& at = next[k];
            size_t count = 0;
            while (at + count < due.size() && due[at + count].sample < position + n) ++count;
            const BlockOutcome outcome = playBlock(r, static_cast<uint32_t>(position),
                                                   inputs[r.report.channel].data(), n, due.data() + at, count,
                                                   outputs[k].data());
            at += count;
            // A wake closes the open sleep span at this block's start. Falling asleep opens a span
            // from the next block that ends at total until a wake closes it.
            if (outcome.woke) r.report.sleeps.back().end = position;
            if (outcome.fellAsleep) r.report.sleeps.push_back(SleepSpan{position + n, total});
        }

        for (size_t k = 0; k < running.size(); ++k) tallyBlock(running[k].report, position, outputs[k].data(), n);
        for (BlockSink* sink : sinks)
            if (!sink->block(position, n, inputs, outputs, error)) return false;
        // Checked only after the sinks have had the block.
        if (platform::interruptRequested()) {
            error = "interrupted; nothing written";
            return false;
        }
        if (progress) progress(static_cast<double>(position + n) / static_cast<double>(total));
    }

    reports = finishInstances(running);
    return true;
}

}  // namespace levelscope::host
