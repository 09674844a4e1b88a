/*
 * Builds what the checks play through a module: an event list kept ordered by sample, the capped
 * product of every list pin's items, and two input signals that depend only on length and seed
 * through SplitMix64. meterScenario joins them: the input pin streaming at sample 0, each list pin
 * at its item of the setting at sample 0, then, if asked, each list pin stepping through its
 * items. Because add puts a new event after every event already on its sample, events on one
 * sample keep the order of the calls that added them.
 */
#include "host/validate/scenario.h"

#include <algorithm>
#include <cmath>

#include "support/splitmix.h"

namespace levelscope::host::validate {

// upper_bound finds the first event strictly later than the new one. With events at samples 0, 0
// and 5, a new event at 0 goes in at index 2.
void Scenario::add(const RawEvent& event) {
    auto at = std::upper_bound(events.begin(), events.end(), event.sample,
                               [](uint64_t s, const RawEvent& e) { return s < e.sample; });
    events.insert(at, event);
}

void Scenario::status(uint64_t sample, int32_t pin, int32_t status, int32_t value) {
    add(RawEvent{sample, EventType_PinStatusChange, status, value, static_cast<uintptr_t>(pin)});
}

std::vector<Setting> allSettings(const ModuleDescription& d, size_t limit) {
    // One empty setting to start, so the first list multiplies it. A description with no lists
    // yields that single empty setting. A list pin with no items leaves no settings at all.
    std::vector<Setting> settings{Setting{}};
    for (int32_t pin : d.lists) {
        std::vector<Setting> grown;
        for (const Setting& s : settings)
            for (size_t item = 0; item < d.pin(pin).items.size(); ++item) {
                Setting more = s;
                more.emplace_back(pin, static_cast<int32_t>(item));
                grown.push_back(more);
            }
        settings = grown;
        // Cutting after each list keeps the first settings in order. With two lists of 10 items
        // and a limit of 64, the 100 combinations are cut to 64: first-list items 0 to 5 with
        // every second-list item, then item 6 with second-list items 0 to 3.
        if (settings.size() > limit) settings.resize(limit);
    }
    return settings;
}

std::vector<float> testSignal(size_t length, uint64_t seed) {
    std::vector<float> out(length);
    SplitMix64 random(seed);
    size_t i = 0;
    int shape = 0;
    while (i < length) {
        // A segment is 700 to 2999 samples long, cut short at the end of the signal. Its level
        // runs from 0.05 to about 0.95.
        const size_t span = std::min(length - i, static_cast<size_t>(700 + random.next() % 2300));
        const double level = 0.05 + 0.9 * static_cast<double>(random.next() % 1000) / 1000.0;
        for (size_t k = 0; k < span; ++k) {
            double v = 0.0;
            // The shapes follow one another in a fixed cycle, whatever the seed. Only span, level
            // and noise draw from random, so noise segments shift every later draw.
            switch (shape % 6) {
                case 0:  // a tone
                    // 997 Hz at 48000 samples a second, whatever rate the scenario uses. The phase
                    // restarts at each segment because k does.
                    v = level * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(k) / 48000.0);
                    break;
                case 1:  // noise
                    v = level * (static_cast<double>(random.next() % 2000001) / 1000000.0 - 1.0);
                    break;
                case 2:  // digital silence
                    v = 0.0;
                    break;
                case 3:  // full-scale square
                    // Period of 48 samples: 24 at +1, then 24 at -1.
                    v = (k / 24) % 2 == 0 ? 1.0 : -1.0;
                    break;
                case 4:  // squares below the normal float range, and subnormal samples
                    // Even scaled by 7, 1e-40 stays below the smallest normal float (about
                    // 1.18e-38), and (7e-20) squared is 4.9e-39.
                    v = (k % 3 == 0 ? 1e-20 : k % 3 == 1 ? -3e-23 : 1e-40) * (1.0 + static_cast<double>(k % 7));
                    break;
                default:  // quiet noise
                    v = 1e-4 * (static_cast<double>(random.next() % 2001) / 1000.0 - 1.0);
                    break;
            }
            out[i + k] = static_cast<float>(v);
        }
        i += span;
        ++shape;
    }
    return out;
}

std::vector<float> busySignal(size_t length, uint64_t seed) {
    std::vector<float> out(length);
    SplitMix64 random(seed);
    double level = 0.5;
    for (size_t i = 0; i < length; ++i) {
        // Redrawn at sample 0, so the 0.5 is never used; every 331 samples after that a level from
        // 0.1 to about 0.95.
        if (i % 331 == 0) level = 0.1 + 0.85 * static_cast<double>(random.next() % 1000) / 1000.0;
        out[i] = static_cast<float>(level * (static_cast<double>(random.next() % 2000001) / 1000000.0 - 1.0));
    }
    return out;
}

Scenario meterScenario(const ModuleDescription& d, float rate, std::vector<float> input, const Setting& setting,
                       bool changes) {
    Scenario s;
    s.rate = rate;
    s.input = std::move(input);
    // Added before the list settings, so on sample 0 the input's status comes first.
    s.status(0, d.input, PinStatus_Streaming);
    for (const auto& [pin, item] : setting) s.status(0, pin, PinStatus_Static, item);
    if (changes) {
        // Staggered steps through every item; every fifth step of the first
        // list lands on the same sample as a step of the second.
        const uint64_t strides[] = {1777, 2503, 3109, 4001};
        for (size_t k = 0; k < d.lists.size(); ++k) {
            const int32_t pin = d.lists[k];
            const int32_t count = static_cast<int32_t>(d.pin(pin).items.size());
            int32_t item = 0;
            // The item the setting gives this pin, or 0 if it gives none; the last match wins.
            for (const auto& [p, i] : setting)
                if (p == pin) item = i;
            // A fifth list or later reuses the strides from the start.
            const uint64_t stride = strides[k % 4];
            // Steps at each multiple of the stride before the input's end, wrapping from the last
            // item back to 0.
            for (uint64_t at = stride; at < s.input.size(); at += stride) {
                item = (item + 1) % count;
                s.status(at, pin, PinStatus_Static, item);
            }
            // Extra step for the second list at 8885 (5 × 1777), the sample of the first list's
            // fifth step. It is added after that step, so it comes later on that sample. It sets
            // the item after the last one the loop reached.
            if (k == 1 && s.input.size() > 5 * strides[0])
                s.status(5 * strides[0], pin, PinStatus_Static, (item + 1) % count);
        }
    }
    return s;
}

}  // namespace levelscope::host::validate
