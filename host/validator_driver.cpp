/*
 * Runs a loaded module through a scripted scenario of input audio and timed pin events, block by
 * block, and records every way the module misbehaves. describe and allSettings find the pins to
 * drive and the list combinations to try, testSignal and meterScenario build the scenario, and
 * drive ties them together through a Driver. Driver::start must run before any step; each step
 * sends the block's due events, fills guarded buffers with sentinels around the real samples, and
 * calls processSlice once per slice. processSlice checks the buffers and the MXCSR after each call
 * and keeps only the first fault found, and finish closes the instance.
 */
#include "host/validator_driver.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace levelscope::host::validate {

namespace {
constexpr size_t kGuard = 64;           // sentinel floats on each side of a buffer
// The MXCSR value restored after every process call, and the value reported when SSE is not
// available.
constexpr uint32_t kDefaultMxcsr = 0x1F80;
constexpr uint32_t kMxcsrFlags = 0x3F;  // sticky exception flags, not a mode

// Builds the float through memcpy so it carries exactly kSentinelBits, with no numeric conversion.
float sentinel() {
    float v;
    std::memcpy(&v, &kSentinelBits, sizeof v);
    return v;
}

// Returns the raw bit pattern, so comparisons tell NaNs and signed zeros apart where == would not.
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

#if defined(__SSE__)
uint32_t getMxcsr() { return _mm_getcsr(); }
void setMxcsr(uint32_t v) { _mm_setcsr(v); }
#else
// Without SSE, reading always gives the default and setting does nothing, so the MXCSR check in
// processSlice never fires.
uint32_t getMxcsr() { return kDefaultMxcsr; }
void setMxcsr(uint32_t) {}
#endif
}  // namespace

bool isSentinel(float v) { return bitsOf(v) == kSentinelBits; }

// Each call advances state by a fixed constant before mixing, so a given seed always yields the
// same sequence.
uint64_t nextRandom(uint64_t& state) {
    // splitmix64: good enough to pick sizes and cut points, and the same
    // everywhere for a given seed.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uses a throwaway instance to read the pins. The first audio input and the first audio output
// become the driven pins, which assumes out.input and out.output start negative. Only list pins
// with at least one item are kept for settings. If both audio pins are missing, the error names
// the input.
bool describe(const ModuleLibrary& library, Description& out, std::string& error) {
    std::unique_ptr<Instance> instance = Instance::create(library, error);
    if (!instance) return false;
    if (!instance->readPins(out.pins, error)) return false;
    for (const PinInfo& p : out.pins) {
        if (p.isAudio() && p.isInput() && out.input < 0) out.input = p.index;
        if (p.isAudio() && !p.isInput() && out.output < 0) out.output = p.index;
        if (p.isList() && !p.items.empty()) out.lists.push_back(p.index);
    }
    if (out.input < 0 || out.output < 0) {
        error = std::string("no audio ") + (out.input < 0 ? "input" : "output") + " pin declared";
        return false;
    }
    return true;
}

// upper_bound places the event after any already queued at the same sample, keeping events sorted
// by sample and in insertion order within one sample; step relies on both.
void Scenario::add(const RawEvent& event) {
    auto at = std::upper_bound(events.begin(), events.end(), event.sample,
                               [](uint64_t s, const RawEvent& e) { return s < e.sample; });
    events.insert(at, event);
}

void Scenario::status(uint64_t sample, int32_t pin, int32_t status, int32_t value) {
    // The pin index travels in the pointer field, as EventType_PinStatusChange expects.
    add(RawEvent{sample, EventType_PinStatusChange, status, value, static_cast<uintptr_t>(pin)});
}

// Cartesian product with one (pin, item) per list, starting from a single empty setting, so no
// lists gives one empty setting. The result is cut to limit after each list. With lists of 3 and 4
// items and a limit of 10, the 12 combinations are ordered by first-list item, and the last two
// are dropped.
std::vector<Setting> allSettings(const Description& d, size_t limit) {
    std::vector<Setting> settings{Setting{}};
    for (int32_t pin : d.lists) {
        std::vector<Setting> grown;
        for (const Setting& s : settings)
            for (size_t item = 0; item < d.pins[static_cast<size_t>(pin)].items.size(); ++item) {
                Setting more = s;
                more.emplace_back(pin, static_cast<int32_t>(item));
                grown.push_back(more);
            }
        settings = grown;
        if (settings.size() > limit) settings.resize(limit);
    }
    return settings;
}

std::vector<float> testSignal(size_t length, uint64_t seed) {
    std::vector<float> out(length);
    uint64_t state = seed;
    size_t i = 0;
    int shape = 0;
    while (i < length) {
        // Segments last 700 to 2999 samples, clipped to what is left. The level runs from 0.05 to
        // 0.9491.
        const size_t span = std::min(length - i, static_cast<size_t>(700 + nextRandom(state) % 2300));
        const double level = 0.05 + 0.9 * static_cast<double>(nextRandom(state) % 1000) / 1000.0;
        for (size_t k = 0; k < span; ++k) {
            double v = 0.0;
            switch (shape % 6) {
                case 0:  // a tone
                    // 997 Hz at a nominal 48 kHz, whatever the scenario rate; k restarts at 0, so
                    // the phase resets with each segment.
                    v = level * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(k) / 48000.0);
                    break;
                case 1:  // noise
                    // Values 0 to 2000000 are mapped onto -1 to 1 and scaled by level.
                    v = level * (static_cast<double>(nextRandom(state) % 2000001) / 1000000.0 - 1.0);
                    break;
                case 2:  // digital silence
                    v = 0.0;
                    break;
                case 3:  // full-scale square
                    // Period of 48 samples, 24 at +1 and then 24 at -1.
                    v = (k / 24) % 2 == 0 ? 1.0 : -1.0;
                    break;
                case 4:  // squares below the normal float range, and subnormal samples
                    // 1e-20 and -3e-23 are normal floats whose squares fall below the normal
                    // range. 1e-40 is subnormal already. The factor 1 to 7 varies the magnitudes.
                    v = (k % 3 == 0 ? 1e-20 : k % 3 == 1 ? -3e-23 : 1e-40) * (1.0 + static_cast<double>(k % 7));
                    break;
                default:  // quiet noise
                    v = 1e-4 * (static_cast<double>(nextRandom(state) % 2001) / 1000.0 - 1.0);
                    break;
            }
            out[i + k] = static_cast<float>(v);
        }
        i += span;
        // Cycles the six shapes in order, so a seed fixes both the lengths and the sequence of
        // shapes.
        ++shape;
    }
    return out;
}

// The input pin is set streaming at sample 0, and each list starts at its setting's item, or item
// 0 if the setting has none.
Scenario meterScenario(const Description& d, float rate, std::vector<float> input, const Setting& setting,
                       bool changes) {
    Scenario s;
    s.rate = rate;
    s.input = std::move(input);
    s.status(0, d.input, PinStatus_Streaming);
    for (const auto& [pin, item] : setting) s.status(0, pin, PinStatus_Static, item);
    if (changes) {
        // Staggered steps through every item; every fifth step of the first
        // list lands on the same sample as a step of the second.
        const uint64_t strides[] = {1777, 2503, 3109, 4001};
        for (size_t k = 0; k < d.lists.size(); ++k) {
            const int32_t pin = d.lists[k];
            const int32_t count = static_cast<int32_t>(d.pins[static_cast<size_t>(pin)].items.size());
            int32_t item = 0;
            for (const auto& [p, i] : setting)
                if (p == pin) item = i;
            const uint64_t stride = strides[k % 4];
            // Steps begin one stride in and wrap modulo the item count. List k uses stride
            // strides[k % 4].
            for (uint64_t at = stride; at < s.input.size(); at += stride) {
                item = (item + 1) % count;
                s.status(at, pin, PinStatus_Static, item);
            }
            // The first list steps at multiples of 1777, so sample 8885 holds its fifth step. This
            // extra second-list change, one past the last item the loop reached, is queued after
            // that step on the same sample.
            if (k == 1 && s.input.size() > 5 * strides[0])
                s.status(5 * strides[0], pin, PinStatus_Static, (item + 1) % count);
        }
    }
    return s;
}

// ---------------------------------------------------------------- driver

Driver::Driver(const ModuleLibrary& library, const Description& d, const Scenario& s, const DriveOptions& o)
    : library_(library), description_(d), scenario_(s), options_(o), random_(o.sliceSeed) {}

Driver::~Driver() = default;

bool Driver::start(std::string& error) {
    // Each Driver owns a fresh instance, unlike the one describe used.
    instance_ = Instance::create(library_, error, options_.withCallback);
    if (!instance_) return false;
    const size_t block = static_cast<size_t>(options_.block);
    // Each area holds kGuard sentinels, then the block, then kGuard more sentinels.
    inputArea_.assign(block + 2 * kGuard, sentinel());
    outputArea_.assign(block + 2 * kGuard, sentinel());
    scratch_.assign(block, 0.0f);
    zeros_.assign(block, 0.0f);
    input_ = inputArea_.data() + kGuard;
    // In place, the output pin is given the input buffer itself.
    outputBuffer_ = options_.inPlace ? input_ : outputArea_.data() + kGuard;
    output_.reserve(scenario_.input.size());

    // Pin variables belong to this instance: ask its own declarations.
    std::vector<PinInfo> pins;
    if (!instance_->readPins(pins, error)) return false;
    HostSide& host = instance_->host;
    host.pinCount = static_cast<int32_t>(pins.size());
    host.clock = scenario_.startClock;
    host.blockStart = scenario_.startClock;
    instance_->dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, scenario_.rate);
    // A nonzero announcedBlock lets the module be told a block size other than the one actually
    // processed.
    instance_->dispatch(DispatchOp_SetBlockSize, 0, options_.announcedBlock != 0 ? options_.announcedBlock : options_.block);
    instance_->dispatch(DispatchOp_Open);
    for (const PinInfo& p : pins) {
        if (!p.isAudio()) continue;
        if (p.index == description_.input) {
            Instance::connect(p, input_);
        } else if (p.index == description_.output) {
            Instance::connect(p, outputBuffer_);
        } else {
            // Extra audio inputs read silence. All extra audio outputs write into one shared
            // scratch buffer.
            Instance::connect(p, p.isInput() ? zeros_.data() : scratch_.data());
        }
    }
    return true;
}

void Driver::noteHarm(const std::string& what) {
    // Only the first fault is kept.
    if (harm_.empty()) harm_ = what;
}

void Driver::step() {
    const size_t block = static_cast<size_t>(options_.block);
    // The final block may be shorter than options_.block.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, scenario_.input.size() - position_));
    HostSide& host = instance_->host;
    host.clock = host.blockStart = clockAt(position_);

    if (options_.beforeBlock) options_.beforeBlock(*this, position_);
    const std::vector<RawEvent>& events = scenario_.events;
    // Each event due before the end of this block is sent before processing, stamped with its own
    // clock.
    for (; nextEvent_ < events.size() && events[nextEvent_].sample < position_ + n; ++nextEvent_) {
        const RawEvent& e = events[nextEvent_];
        if (e.type == EventType_PinStatusChange && e.pointer == static_cast<uintptr_t>(description_.input))
            inputStreams_ = e.value1 >= PinStatus_Streaming;
        instance_->sendEvent(clockAt(e.sample), e.type, e.value1, e.value2, e.pointer);
    }

    std::fill(inputArea_.begin(), inputArea_.end(), sentinel());
    std::copy(scenario_.input.begin() + static_cast<ptrdiff_t>(position_),
              scenario_.input.begin() + static_cast<ptrdiff_t>(position_ + n), input_);
    // Past n the module sees zeros. The snapshot below covers the guards too.
    std::fill(input_ + n, input_ + block, 0.0f);
    inputCopy_ = inputArea_;
    if (!options_.inPlace) std::fill(outputArea_.begin(), outputArea_.end(), sentinel());

    if (options_.sliceSeed != 0) {
        std::vector<size_t> cuts{0, n};
        const int count = static_cast<int>(nextRandom(random_) % 5);
        // From 0 to 4 extra cuts fall in [1, n-1]. With n=64 and cuts 20, 20, 50, sorting and
        // deduplicating gives 0, 20, 50, 64, so the calls are (0,20), (20,30) and (50,14), all
        // nonempty and covering the block.
        for (int c = 0; c < count && n > 1; ++c) cuts.push_back(1 + nextRandom(random_) % (n - 1));
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            // A zero-frame call is tried in roughly a third of slices, and only when the module
            // reports no queued event.
            if (options_.zeroFrameCalls && nextRandom(random_) % 3 == 0 &&
                instance_->dispatch(DispatchOp_IsIdle) == 1)
                processSlice(static_cast<int32_t>(cuts[c]), 0, n);
            processSlice(static_cast<int32_t>(cuts[c]), static_cast<int32_t>(cuts[c + 1] - cuts[c]), n);
        }
    } else {
        processSlice(0, static_cast<int32_t>(n), n);
    }
    output_.insert(output_.end(), outputBuffer_, outputBuffer_ + n);
    position_ += n;
}

void Driver::processSlice(int32_t offset, int32_t frames, size_t n) {
    HostSide& host = instance_->host;
    // Cleared before the call, so only a request made during this call is counted.
    host.sleepRequested = false;
    if (options_.setMxcsr) setMxcsr(options_.mxcsr);
    if (options_.countAllocations) probe::start();
    instance_->process(offset, frames);
    if (options_.countAllocations) {
        const probe::Counts c = probe::stop();
        allocations_.allocations += c.allocations;
        allocations_.releases += c.releases;
    }
    if (options_.setMxcsr) {
        const uint32_t after = getMxcsr();
        setMxcsr(kDefaultMxcsr);
        // Sticky flags are ignored. For a caller value of 0x1F80, 0x1FA0 afterwards passes, since
        // the difference is 0x20, but 0x9F80 is reported.
        if (((after ^ options_.mxcsr) & ~kMxcsrFlags) != 0) {
            char text[120];
            std::snprintf(text, sizeof text, "the process entry returned with MXCSR 0x%04" PRIX32 ", not the caller's 0x%04" PRIX32,
                          after & ~kMxcsrFlags, options_.mxcsr);
            noteHarm(text);
        }
    }
    if (host.sleepRequested && inputStreams_) ++sleepWhileStreaming_;

    const size_t block = static_cast<size_t>(options_.block);
    const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(frames);
    char text[200];
    auto sampleName = [&](size_t i) {
        std::snprintf(text, sizeof text, "sample %" PRIu64 " (element %zu of a block of %zu, call offset %d frames %d)",
                      static_cast<uint64_t>(position_ + i), i, n, offset, frames);
        return std::string(text);
    };
    for (const std::vector<float>* area : {&inputArea_, &outputArea_}) {
        for (size_t g = 0; g < kGuard; ++g) {
            if (!isSentinel((*area)[g]) || !isSentinel((*area)[kGuard + block + g])) {
                noteHarm(std::string("wrote outside the ") + (area == &inputArea_ ? "input" : "output") +
                         " buffer it was given");
                break;
            }
        }
    }
    // With a shared buffer, unwritten and changed input cannot be told apart. Only samples past
    // the call's end are checked against the snapshot.
    if (options_.inPlace) {
        for (size_t i = end; i < block; ++i)
            if (bitsOf(input_[i]) != bitsOf(inputCopy_[kGuard + i])) {
                noteHarm("wrote " + sampleName(i) + ", past the end of the call");
                break;
            }
        return;
    }
    // A module that writes exactly the sentinel bits is reported as leaving the sample unwritten.
    for (size_t i = static_cast<size_t>(offset); i < end; ++i)
        if (isSentinel(outputBuffer_[i])) {
            noteHarm("left " + sampleName(i) + " unwritten");
            break;
        }
    // Slices run in ascending order, so samples past this call must still be sentinels.
    for (size_t i = end; i < block; ++i)
        if (!isSentinel(outputBuffer_[i])) {
            noteHarm("wrote " + sampleName(i) + ", past the end of the call");
            break;
        }
    for (size_t i = 0; i < inputArea_.size(); ++i)
        if (bitsOf(inputArea_[i]) != bitsOf(inputCopy_[i])) {
            noteHarm("changed its input buffer");
            break;
        }
}

void Driver::jumpClock(uint32_t samples) {
    // The offset accumulates, and the host clocks are recomputed at once for the current position.
    clockShift_ += samples;
    HostSide& host = instance_->host;
    host.clock = host.blockStart = clockAt(position_);
}

int32_t Driver::finish() {
    // Returns 0 when nothing was started or the instance is already closed, so a second call
    // returns 0.
    if (!instance_ || instance_->closed()) return 0;
    return instance_->close();
}

bool drive(const ModuleLibrary& library, const Description& d, const Scenario& s, const DriveOptions& o,
           Driven& result, std::string& error) {
    Driver driver(library, d, s, o);
    // On failure, result is left untouched and error holds the reason.
    if (!driver.start(error)) return false;
    while (!driver.done()) driver.step();
    result.closeAnswer = driver.finish();
    result.output = driver.output();
    result.harm = driver.harm();
    result.allocations = driver.allocations();
    result.sleepWhileStreaming = driver.sleepWhileStreaming();
    return true;
}

// Compares bit patterns and returns an empty string only when sizes and all bits match. A size
// mismatch is reported before any sample.
std::string firstDifference(const std::vector<float>& expected, const std::vector<float>& actual) {
    if (expected.size() != actual.size())
        return std::to_string(actual.size()) + " samples instead of " + std::to_string(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (bitsOf(expected[i]) == bitsOf(actual[i])) continue;
        char text[160];
        std::snprintf(text, sizeof text, "differs first at sample %zu: %.9g (0x%08" PRIX32 ") instead of %.9g (0x%08" PRIX32 ")",
                      i, static_cast<double>(actual[i]), bitsOf(actual[i]), static_cast<double>(expected[i]),
                      bitsOf(expected[i]));
        return text;
    }
    return "";
}

}  // namespace levelscope::host::validate
