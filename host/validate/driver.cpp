/*
 * Plays a scenario through one module instance block by block and records the first harm it does.
 * start creates the instance, builds input and output areas with kGuard sentinel floats around one
 * block, and connects the pins. step sends the events due in the block, copies the block's input
 * in, and runs one or more processSlice calls. processSlice then checks the guards, the floats
 * outside the call, the input copy and the floating-point mode. drive runs this to the end, and
 * firstDifference compares two outputs bit by bit.
 */
#include "host/validate/driver.h"

#include <algorithm>
#include <cinttypes>

#include "support/bits.h"
#include "support/format.h"

namespace levelscope::host::validate {

namespace {
constexpr size_t kGuard = 64;  // sentinel floats on each side of a buffer
}  // namespace

float sentinel() { return floatFromBits(kSentinelBits); }

// Compared by bits because the sentinel is a NaN, and == is false for a NaN even against itself.
bool isSentinel(float v) { return bitsOf(v) == kSentinelBits; }

Driver::Driver(const ModuleLibrary& library, const ModuleDescription& d, const Scenario& s, const DriveOptions& o)
    : library_(library), description_(d), scenario_(s), options_(o), random_(o.sliceSeed) {}

Driver::~Driver() = default;

bool Driver::start(std::string& error) {
    instance_ = Instance::create(library_, error, options_.withCallback);
    if (!instance_) return false;
    const size_t block = static_cast<size_t>(options_.block);
    // Each area is a block with kGuard sentinels on each side, and input_ starts past the first
    // guard: with block 1024 an area holds 1152 floats and the block is elements 64 to 1087.
    inputArea_.assign(block + 2 * kGuard, sentinel());
    outputArea_.assign(block + 2 * kGuard, sentinel());
    scratch_.assign(block, 0.0f);
    zeros_.assign(block, 0.0f);
    input_ = inputArea_.data() + kGuard;
    // In place, the instance reads and writes input_, and outputArea_ keeps only sentinels.
    outputBuffer_ = options_.inPlace ? input_ : outputArea_.data() + kGuard;
    output_.reserve(scenario_.input.size());

    // Pin variables belong to this instance: ask its own declarations.
    std::vector<PinInfo> pins;
    if (!instance_->readPins(pins, error)) return false;
    instance_->host.clock = scenario_.startClock;
    instance_->host.blockStart = scenario_.startClock;
    // The instance is told the announced size when one is set, while the buffers hold
    // options_.block floats.
    instance_->open(scenario_.rate, options_.announcedBlock != 0 ? options_.announcedBlock : options_.block,
                    static_cast<int32_t>(pins.size()));
    Instance::connectAudio(pins, description_.input, description_.output,
                           AudioBuffers{input_, outputBuffer_, zeros_.data(), scratch_.data()});
    return true;
}

void Driver::noteHarm(const std::string& what) {
    // Later harm is dropped so the report names the first.
    if (harm_.empty()) harm_ = what;
}

void Driver::step() {
    const size_t block = static_cast<size_t>(options_.block);
    // The last block may be short: with 2500 input samples and block 1024, the third step covers n
    // = 452.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, scenario_.input.size() - position_));
    HostSide& host = instance_->host;
    // Both clocks come from clockAt, so any jumpClock so far counts.
    host.clock = host.blockStart = clockAt(position_);

    if (options_.beforeBlock) options_.beforeBlock(*this, position_);
    const std::vector<RawEvent>& events = scenario_.events;
    // Events due before position_ + n all go before the block's first process call. The loop stops
    // at the first event not yet due, so events are taken in list order.
    for (; nextEvent_ < events.size() && events[nextEvent_].sample < position_ + n; ++nextEvent_) {
        const RawEvent& e = events[nextEvent_];
        // Tracks whether the input pin streams, so a sleep request can be judged against it in
        // processSlice.
        if (e.type == EventType_PinStatusChange && e.pointer == static_cast<uintptr_t>(description_.input))
            inputStreams_ = e.value1 >= PinStatus_Streaming;
        instance_->sendEvent(clockAt(e.sample), e.type, e.value1, e.value2, e.pointer);
    }

    // Refilled every block so a stray write from the previous block cannot hide in the guards.
    std::fill(inputArea_.begin(), inputArea_.end(), sentinel());
    std::copy(scenario_.input.begin() + static_cast<ptrdiff_t>(position_),
              scenario_.input.begin() + static_cast<ptrdiff_t>(position_ + n), input_);
    // A short block's tail is zeros, so the instance never reads sentinels as input.
    std::fill(input_ + n, input_ + block, 0.0f);
    // A copy of the whole area, guards included, so any change the call makes to the input shows.
    inputCopy_ = inputArea_;
    if (!options_.inPlace) std::fill(outputArea_.begin(), outputArea_.end(), sentinel());

    // Between 0 and 4 random cuts fall in 1..n-1 and join 0 and n, sorted and without duplicates.
    // With n = 8, cuts {0, 3, 3, 8} become {0, 3, 8}, giving calls (offset 0, 3 frames) and
    // (offset 3, 5 frames).
    if (options_.sliceSeed != 0) {
        std::vector<size_t> cuts{0, n};
        const int count = static_cast<int>(random_.next() % 5);
        for (int c = 0; c < count && n > 1; ++c) cuts.push_back(1 + random_.next() % (n - 1));
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            // An empty call is added only when the instance answers 1 to the idle query.
            if (options_.zeroFrameCalls && random_.next() % 3 == 0 &&
                instance_->dispatch(DispatchOp_IsIdle) == 1)
                processSlice(static_cast<int32_t>(cuts[c]), 0, n);
            processSlice(static_cast<int32_t>(cuts[c]), static_cast<int32_t>(cuts[c + 1] - cuts[c]), n);
        }
    } else {
        processSlice(0, static_cast<int32_t>(n), n);
    }
    // outputBuffer_ is input_ in place, so the block's output is read from there.
    output_.insert(output_.end(), outputBuffer_, outputBuffer_ + n);
    position_ += n;
}

void Driver::processSlice(int32_t offset, int32_t frames, size_t n) {
    HostSide& host = instance_->host;
    host.sleepRequested = false;
    if (options_.setMxcsr) mxcsr::set(options_.mxcsr);
    if (options_.countAllocations) probe::start();
    instance_->process(offset, frames);
    if (options_.countAllocations) {
        allocations_ += probe::stop();
    }
    if (options_.setMxcsr) {
        const uint32_t after = mxcsr::get();
        mxcsr::set(mxcsr::kDefault);
        // Exception flags are ignored; any other bit the call left changed is harm. The default
        // mode is restored either way.
        if (((after ^ options_.mxcsr) & ~mxcsr::kExceptionFlags) != 0)
            noteHarm(format("the process entry returned with MXCSR 0x%04" PRIX32 ", not the caller's 0x%04" PRIX32,
                            after & ~mxcsr::kExceptionFlags, options_.mxcsr));
    }
    // Counted per call, since sleepRequested is cleared before each one.
    if (host.sleepRequested && inputStreams_) ++sleepWhileStreaming_;

    const size_t block = static_cast<size_t>(options_.block);
    const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(frames);
    auto sampleName = [&](size_t i) {
        return format("sample %" PRIu64 " (element %zu of a block of %zu, call offset %d frames %d)",
                      static_cast<uint64_t>(position_ + i), i, n, offset, frames);
    };
    // outputArea_'s guards are checked in place too, where it should stay all sentinels.
    for (const std::vector<float>* area : {&inputArea_, &outputArea_}) {
        for (size_t g = 0; g < kGuard; ++g) {
            if (!isSentinel((*area)[g]) || !isSentinel((*area)[kGuard + block + g])) {
                noteHarm(std::string("wrote outside the ") + (area == &inputArea_ ? "input" : "output") +
                         " buffer it was given");
                break;
            }
        }
    }
    // In place the output overwrites the input, so an unwritten sample cannot be told apart. Only
    // floats past the call are checked, against the input copy.
    if (options_.inPlace) {
        for (size_t i = end; i < block; ++i)
            if (bitsOf(input_[i]) != bitsOf(inputCopy_[kGuard + i])) {
                noteHarm("wrote " + sampleName(i) + ", past the end of the call");
                break;
            }
        return;
    }
    for (size_t i = static_cast<size_t>(offset); i < end; ++i)
        if (isSentinel(outputBuffer_[i])) {
            noteHarm("left " + sampleName(i) + " unwritten");
            break;
        }
    // Past the call's end the area must still hold sentinels. Floats before offset belong to
    // earlier slices of the block and are not checked.
    for (size_t i = end; i < block; ++i)
        if (!isSentinel(outputBuffer_[i])) {
            noteHarm("wrote " + sampleName(i) + ", past the end of the call");
            break;
        }
    // Checks the whole area, guards included, against the copy taken before the block.
    for (size_t i = 0; i < inputArea_.size(); ++i)
        if (bitsOf(inputArea_[i]) != bitsOf(inputCopy_[i])) {
            noteHarm("changed its input buffer");
            break;
        }
}

void Driver::jumpClock(uint32_t samples) {
    // The shift wraps modulo 2^32, as the clock does.
    clockShift_ += samples;
    HostSide& host = instance_->host;
    host.clock = host.blockStart = clockAt(position_);
}

int32_t Driver::finish() {
    // Answers 0 with no call when start never made an instance or it is already closed.
    if (!instance_ || instance_->closed()) return 0;
    return instance_->close();
}

bool drive(const ModuleLibrary& library, const ModuleDescription& d, const Scenario& s, const DriveOptions& o,
           Driven& result, std::string& error) {
    Driver driver(library, d, s, o);
    if (!driver.start(error)) return false;
    while (!driver.done()) driver.step();
    result.closeAnswer = driver.finish();
    result.output = driver.output();
    result.harm = driver.harm();
    result.allocations = driver.allocations();
    result.sleepWhileStreaming = driver.sleepWhileStreaming();
    return true;
}

std::string firstDifference(const std::vector<float>& expected, const std::vector<float>& actual) {
    // A length mismatch is reported before any sample is compared.
    if (expected.size() != actual.size())
        return std::to_string(actual.size()) + " samples instead of " + std::to_string(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (bitsOf(expected[i]) == bitsOf(actual[i])) continue;
        return format("differs first at sample %zu: %.9g (0x%08" PRIX32 ") instead of %.9g (0x%08" PRIX32 ")", i,
                      static_cast<double>(actual[i]), bitsOf(actual[i]), static_cast<double>(expected[i]),
                      bitsOf(expected[i]));
    }
    // Empty means every sample matches bit for bit.
    return "";
}

}  // namespace levelscope::host::validate
