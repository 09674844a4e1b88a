/*
 * Implements LiveEngine. start() sizes every buffer, due list and ring up front, so period() on
 * the server's thread works only in memory made beforehand. Each period copies the ports' audio,
 * gathers each instance's due events (start events, connection changes, planned --at changes and
 * up to kCommandsPerPeriod user commands), plays every instance and pushes a BlockHeader with the
 * inputs and outputs into the data ring. Whatever does not fit in a due list or the events ring
 * sets lost_. A full data ring or an oversized period also sets done_, which ends the session.
 * nextBlock is the reading side of the data ring and only takes whole blocks.
 */
#include "host/live/live_engine.h"

#include <algorithm>

namespace levelscope::host {

namespace {
// Events one instance can hear in one period: its start, a status, a few
// planned changes and the user's.
constexpr size_t kMaxDue = 64;
// The user's changes taken in one period; more wait for the next.
constexpr size_t kCommandsPerPeriod = 8;
// The data ring holds this much audio for the writing thread, which drains
// it every few milliseconds; capped so a large session stays in memory.
constexpr double kBufferedSeconds = 4.0;
// 256 MiB, the most the data ring may take whatever the rate and the instance count.
constexpr size_t kMaxDataBytes = size_t{256} << 20;
constexpr size_t kEventRecords = 16384;
}  // namespace

bool LiveEngine::start(const ModuleLibrary& library, const ModuleDescription& module,
                       const std::vector<InstancePlan>& plans, size_t channels, double rate, size_t period,
                       std::vector<PlannedChange> changes, uint64_t frames, std::string& error) {
    // Checked first, because every buffer below is sized to kMaxPeriod and a larger period could
    // not be processed without allocating.
    if (period > kMaxPeriod) {
        error = "the server's period of " + std::to_string(period) + " is more than the " +
                std::to_string(kMaxPeriod) + " samples live takes";
        return false;
    }
    module_ = &module;
    channels_ = channels;
    period_ = period;
    if (!startInstances(library, module, plans, rate, static_cast<int32_t>(period), kMaxPeriod, instances_, error))
        return false;
    ofChannel_.assign(channels, {});
    for (size_t k = 0; k < plans.size(); ++k) {
        startDue_.push_back(startEvents(module, plans[k], PinStatus_Streaming));
        ofChannel_[plans[k].channel].push_back(k);
    }
    // The due lists are made once at full size; period() only resets dueCount_, so addDue writes
    // in place.
    due_.assign(plans.size(), std::vector<Due>(kMaxDue));
    dueCount_.assign(plans.size(), 0);
    outputs_.assign(plans.size(), std::vector<float>(kMaxPeriod, 0.0f));
    inputs_.assign(channels, std::vector<float>(kMaxPeriod, 0.0f));
    for (const auto& channel : inputs_) inputPointers_.push_back(channel.data());
    // Every channel starts as unconnected; the first period overwrites this with the ports' real
    // state.
    connected_.reset(new bool[channels]());
    changes_ = std::move(changes);
    lastFrame_ = frames;

    // Example: 2 channels, 4 instances, 48000 Hz give 24 bytes per frame and 4608000 bytes for 4
    // s, plus room for two blocks of the largest period.
    const size_t frameBytes = (channels + plans.size()) * sizeof(float);
    const size_t dataBytes = std::min(kMaxDataBytes, static_cast<size_t>(kBufferedSeconds * rate) * frameBytes +
                                                         2 * (sizeof(BlockHeader) + kMaxPeriod * frameBytes));
    // The commands ring holds 256 commands; post() fails when it is full.
    commands_ = std::make_unique<Ring>(256 * sizeof(LiveCommand));
    events_ = std::make_unique<Ring>(kEventRecords * sizeof(LiveEvent));
    data_ = std::make_unique<Ring>(dataBytes);
    if (!commands_->valid() || !events_->valid() || !data_->valid()) {
        error = "no memory for the rings between the audio thread and the rest";
        return false;
    }
    return true;
}

void LiveEngine::addDue(size_t k, const Due& due) {
    // A period with more than this is lost time for a human anyway; what
    // does not fit is dropped and said.
    if (dueCount_[k] == kMaxDue) {
        lost_.store(true, std::memory_order_release);
        return;
    }
    due_[k][dueCount_[k]++] = due;
}

void LiveEngine::note(const LiveEvent& event) {
    // A full events ring drops the event and flags the loss, so the audio thread never waits.
    if (!events_->write(&event, sizeof event)) lost_.store(true, std::memory_order_release);
}

bool LiveEngine::period(uint32_t frameTime, size_t n, const float* const* ports, const bool* connected) {
    // Before arm() or after done, the call touches nothing, so position_ stays 0 until the first
    // metered period.
    if (!armed_.load(std::memory_order_acquire) || done_.load(std::memory_order_relaxed) || n == 0) return false;
    // A period beyond the buffers made in start() ends the session and is flagged.
    if (n > kMaxPeriod) {
        lost_.store(true, std::memory_order_release);
        done_.store(true, std::memory_order_release);
        return false;
    }
    for (size_t c = 0; c < channels_; ++c) std::copy(ports[c], ports[c] + n, inputs_[c].begin());
    const float* const* inputs = inputPointers_.data();
    const bool first = !started_;
    std::fill(dueCount_.begin(), dueCount_.end(), 0);
    const int32_t input = module_->input;
    // The instances' clocks run from 0 by the samples they process; the
    // server's starts elsewhere and skips periods in an xrun.
    if (first || frameTime != nextClock_)
        for (SessionInstance& r : instances_) followClock(r, frameTime);
    nextClock_ = frameTime + static_cast<uint32_t>(n);

    if (first) {
        started_ = true;
        note(LiveEvent{LiveEventKind::Started, -1, -1, 0, 0, frameTime});
        for (size_t c = 0; c < channels_; ++c) {
            // Recorded on the first period, so later periods report only changes of connection.
            connected_[c] = connected[c];
            if (!connected[c])
                note(LiveEvent{LiveEventKind::InputStatus, static_cast<int32_t>(c), input, PinStatus_Static, 0,
                               frameTime});
        }
        // Every instance starts as run starts one on a file, streaming; a
        // port without a connection then stops its input at once, as the
        // replay's Input=static at sample 0 does offline.
        for (size_t k = 0; k < instances_.size(); ++k) {
            for (Due due : startDue_[k]) {
                // The start events are restamped to the server's time of the first metered period.
                due.sample = frameTime;
                addDue(k, due);
            }
            if (!connected[instances_[k].report.channel]) addDue(k, Due{frameTime, input, PinStatus_Static, 0});
        }
    } else {
        for (size_t c = 0; c < channels_; ++c) {
            // Only a changed connection becomes an event, applied at the period's start to that
            // channel's instances alone.
            if (connected[c] == connected_[c]) continue;
            connected_[c] = connected[c];
            const int32_t status = connected[c] ? PinStatus_Streaming : PinStatus_Static;
            for (size_t k : ofChannel_[c]) addDue(k, Due{frameTime, input, status, 0});
            note(LiveEvent{LiveEventKind::InputStatus, static_cast<int32_t>(c), input, status, position_, frameTime});
        }
    }

    // Takes each planned change due before this period ends; because changes_ is sorted, one
    // cursor suffices.
    for (; nextChange_ < changes_.size() && changes_[nextChange_].sample < position_ + n; ++nextChange_) {
        const PlannedChange& c = changes_[nextChange_];
        // Example: position_ 960, n 256 and a change at 1000 give offset 40, stamped frameTime +
        // 40; min keeps a change already behind position_ at offset 0 instead of wrapping.
        const uint64_t offset = c.sample - std::min(c.sample, position_);
        const uint32_t stamp = frameTime + static_cast<uint32_t>(offset);
        const Due due{stamp, c.pin, PinStatus_Static, c.item};
        if (c.instances.empty()) {
            for (size_t k = 0; k < instances_.size(); ++k) addDue(k, due);
            // With no instances named, a single event with index -1 stands for all of them.
            note(LiveEvent{LiveEventKind::Change, -1, c.pin, c.item, position_ + offset, stamp});
        } else {
            for (size_t k : c.instances) {
                addDue(k, due);
                note(LiveEvent{LiveEventKind::Change, static_cast<int32_t>(k), c.pin, c.item, position_ + offset,
                               stamp});
            }
        }
    }

    LiveCommand command{};
    // At most 8 commands per period; the rest stay in the ring for the following periods.
    for (size_t i = 0; i < kCommandsPerPeriod && commands_->read(&command, sizeof command); ++i) {
        const Due due{frameTime, command.pin, PinStatus_Static, command.item};
        if (command.instance < 0) {
            for (size_t k = 0; k < instances_.size(); ++k) addDue(k, due);
        } else if (static_cast<size_t>(command.instance) < instances_.size()) {
            addDue(static_cast<size_t>(command.instance), due);
        }
        note(LiveEvent{LiveEventKind::Change, command.instance, command.pin, command.item, position_, frameTime});
    }

    for (size_t k = 0; k < instances_.size(); ++k) {
        SessionInstance& r = instances_[k];
        const BlockOutcome outcome =
            playBlock(r, frameTime, inputs[r.report.channel], n, due_[k].data(), dueCount_[k], outputs_[k].data());
        if (outcome.woke)
            note(LiveEvent{LiveEventKind::Awake, static_cast<int32_t>(k), -1, 0, position_, frameTime});
        if (outcome.fellAsleep)
            note(LiveEvent{LiveEventKind::Asleep, static_cast<int32_t>(k), -1, 0, position_ + n,
                           frameTime + static_cast<uint32_t>(n)});
    }
    // handOver runs before position_ advances, so the header carries the period's first sample.
    handOver(frameTime, n);
    position_ += n;
    // Ends only after whole periods: 66150 frames at a fixed period of 256 end after 259 periods,
    // 66304 samples.
    if (lastFrame_ > 0 && position_ >= lastFrame_) done_.store(true, std::memory_order_release);
    return first;
}

void LiveEngine::handOver(uint32_t frameTime, size_t n) {
    const size_t bytes = n * sizeof(float);
    // The space for the whole block is checked at once, so a block is never written in part.
    if (data_->writeSpace() < sizeof(BlockHeader) + (channels_ + instances_.size()) * bytes) {
        // The writer fell behind: from here on the outputs would have a
        // hole, so the session ends and says so.
        lost_.store(true, std::memory_order_release);
        done_.store(true, std::memory_order_release);
        return;
    }
    const BlockHeader header{position_, frameTime, static_cast<uint32_t>(n)};
    data_->write(&header, sizeof header);
    for (size_t c = 0; c < channels_; ++c) data_->write(inputs_[c].data(), bytes);
    for (size_t k = 0; k < instances_.size(); ++k) data_->write(outputs_[k].data(), bytes);
}

bool LiveEngine::nextBlock(BlockHeader& header, std::vector<std::vector<float>>& inputs,
                           std::vector<std::vector<float>>& outputs) {
    // The header is only peeked: the block is taken once all its bytes are readable, and a partial
    // block is left for the next call.
    if (!data_->peek(&header, sizeof header)) return false;
    const size_t bytes = header.frames * sizeof(float);
    if (data_->readSpace() < sizeof header + (channels_ + instances_.size()) * bytes) return false;
    data_->read(&header, sizeof header);
    inputs.resize(channels_);
    outputs.resize(instances_.size());
    for (auto& channel : inputs) {
        channel.resize(header.frames);
        data_->read(channel.data(), bytes);
    }
    for (auto& trace : outputs) {
        trace.resize(header.frames);
        data_->read(trace.data(), bytes);
    }
    return true;
}

bool LiveEngine::periodSizeChanged(size_t n) {
    if (n > kMaxPeriod) {
        lost_.store(true, std::memory_order_release);
        done_.store(true, std::memory_order_release);
        return false;
    }
    // Same period: no instance is told and no event is noted.
    if (n == period_) return true;  // the server says it once at the start
    period_ = n;
    // Every instance hears the new block size between periods, before the next period() uses it.
    for (SessionInstance& r : instances_) r.instance->dispatch(DispatchOp_SetBlockSize, 0, static_cast<int32_t>(n));
    note(LiveEvent{LiveEventKind::PeriodSize, -1, -1, static_cast<int32_t>(n), position_, 0});
    return true;
}

void LiveEngine::rateChanged(double rate) {
    for (SessionInstance& r : instances_)
        r.instance->dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    // The event's value holds the rate truncated to a whole number.
    note(LiveEvent{LiveEventKind::Rate, -1, -1, static_cast<int32_t>(rate), position_, 0});
}

}  // namespace levelscope::host
