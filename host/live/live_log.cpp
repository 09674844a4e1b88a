/*
 * Records what the real-time side reports during a live session and keeps the current state the
 * display reads. The state covers each instance's list-pin items, its sleep state and each
 * channel's connection. take() turns each LiveEvent into state updates and, for user-visible
 * changes, into a LoggedChange through changed(). changed() also adds a short line for the
 * display. The log is built from the module, the instance plans and the rate, and end() must be
 * called once the session stops so that open sleeps get an end.
 */
#include "host/live/live_log.h"

#include <algorithm>
#include <cinttypes>

#include "support/format.h"

namespace levelscope::host {

namespace {
// How many of the newest change lines recent() keeps for the display.
constexpr size_t kRecentLines = 4;
}

LiveLog::LiveLog(const ModuleDescription& module, const std::vector<InstancePlan>& plans, double rate)
    : module_(module), plans_(plans), rate_(rate) {
    for (const InstancePlan& plan : plans) {
        // One slot per module pin, with -1 for a pin the plan does not set, so item() can tell
        // "not set" from item 0.
        std::vector<int32_t> items(module.pins.size(), -1);
        for (const auto& [pin, item] : plan.settings) items[static_cast<size_t>(pin)] = item;
        items_.push_back(items);
    }
    asleep_.assign(plans.size(), false);
    sleeps_.assign(plans.size(), {});
    size_t channels = 0;
    // The channel count is the highest planned channel plus one, and every channel starts out
    // connected.
    for (const InstancePlan& plan : plans) channels = std::max(channels, plan.channel + 1);
    connected_.assign(channels, true);
}

int32_t LiveLog::item(size_t instance, int32_t pin) const {
    // A negative pin stands for a pin the module lacks, and it reads as "no item" (-1).
    return pin >= 0 ? items_[instance][static_cast<size_t>(pin)] : -1;
}

std::string LiveLog::itemName(int32_t pin, int32_t item) const {
    const PinInfo& info = module_.pin(pin);
    // An item outside the pin's list is shown by its number rather than a name.
    return item >= 0 && static_cast<size_t>(item) < info.items.size() ? info.items[static_cast<size_t>(item)]
                                                                       : std::to_string(item);
}

void LiveLog::changed(uint64_t sample, uint32_t frameTime, const std::string& text, std::vector<std::string> replay) {
    changes_.push_back(LoggedChange{sample, frameTime, text, std::move(replay)});
    // A display line stamped in seconds, for example sample 600000 at 48000 Hz gives "12.500 s
    // ...".
    recent_.push_back(format("%.3f s  %s", static_cast<double>(sample) / rate_, text.c_str()));
    // Drops the oldest line once more than kRecentLines are held.
    if (recent_.size() > kRecentLines) recent_.erase(recent_.begin());
}

void LiveLog::take(const LiveEvent& e) {
    // The sample prefix of every --at built below, for example "48000smp:".
    const std::string at = format("%" PRIu64 "smp:", e.sample);
    switch (e.kind) {
        case LiveEventKind::Started:
            started_ = true;
            startFrameTime_ = e.frameTime;
            return;
        case LiveEventKind::InputStatus: {
            const size_t channel = static_cast<size_t>(e.index);
            connected_[channel] = e.value != PinStatus_Static;
            const std::string status = connected_[channel] ? "streaming" : "static";
            std::vector<std::string> replay;
            // One replay argument for each instance that meters this channel, each aimed at its
            // one-based instance number.
            for (size_t k = 0; k < plans_.size(); ++k)
                if (plans_[k].channel == channel)
                    replay.push_back(at + module_.pin(module_.input).name + "=" + status + "@" + std::to_string(k + 1));
            changed(e.sample, e.frameTime,
                    format("ch%zu: input %s", channel + 1, connected_[channel] ? "connected" : "disconnected"),
                    replay);
            return;
        }
        case LiveEventKind::Change: {
            const std::string setting = module_.pin(e.pin).name + "=" + itemName(e.pin, e.value);
            std::vector<std::string> replay;
            // A negative index means the change went to every instance, so all instances' items
            // are updated and a single unaimed --at replays it.
            if (e.index < 0) {
                for (auto& items : items_) items[static_cast<size_t>(e.pin)] = e.value;
                replay.push_back(at + setting);
                changed(e.sample, e.frameTime, "every instance: " + setting, replay);
            } else {
                const size_t k = static_cast<size_t>(e.index);
                items_[k][static_cast<size_t>(e.pin)] = e.value;
                replay.push_back(at + setting + "@" + std::to_string(k + 1));
                changed(e.sample, e.frameTime, plans_[k].label + ": " + setting, replay);
            }
            return;
        }
        case LiveEventKind::Asleep:
            asleep_[static_cast<size_t>(e.index)] = true;
            // A sleep opens as a span ending where it starts; Awake or end() moves its end later.
            sleeps_[static_cast<size_t>(e.index)].push_back(SleepSpan{e.sample, e.sample});
            return;
        case LiveEventKind::Awake:
            asleep_[static_cast<size_t>(e.index)] = false;
            // Only the most recent span is closed, and an Awake with no span before it changes
            // nothing there.
            if (!sleeps_[static_cast<size_t>(e.index)].empty()) sleeps_[static_cast<size_t>(e.index)].back().end = e.sample;
            return;
        case LiveEventKind::PeriodSize:
            periods_.push_back(LoggedPeriod{e.sample, static_cast<uint32_t>(e.value)});
            // Notes are left for the loop to show and clear; the period itself is also kept for
            // the JSON.
            notes.push_back(format("the server's period is now %d samples", e.value));
            return;
        case LiveEventKind::Rate:
            notes.push_back(format("the server's rate is now %d Hz; the outputs keep the rate they started at",
                                   e.value));
            return;
        case LiveEventKind::Lost:
            lost_ = true;
            return;
    }
}

void LiveLog::end(uint64_t frames) {
    // Sleeps still running when the session stops end at the session's last frame.
    for (size_t k = 0; k < sleeps_.size(); ++k)
        if (asleep_[k] && !sleeps_[k].empty()) sleeps_[k].back().end = frames;
}

std::vector<std::string> LiveLog::replay() const {
    std::vector<std::string> all;
    for (const LoggedChange& c : changes_) all.insert(all.end(), c.replay.begin(), c.replay.end());
    return all;
}

}  // namespace levelscope::host
