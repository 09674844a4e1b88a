#include "meter_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "meter/exact_math.h"

namespace levelscope::fuzz {

namespace {

// The module's pins in the order it declares them. Opcodes, statuses and
// event types come from the binary interface (levelscope/module_abi.h), the
// one place that numbers them for module and host alike.
enum ModelPin : int32_t { kInputPin = 0, kBallisticsPin = 1, kOutputTypePin = 2, kOutputPin = 3, kDeclaredPins = 4 };
// The items of its two list pins, by position.
enum ModelBallistics : int16_t { kVu = 0, kPpm = 1, kPeak = 2, kHeadroom = 3 };
enum ModelOutputType : int16_t { kAmplitude = 0, kLevel = 1 };
// The most pins the module builds a table for, whatever the host answers.
constexpr int32_t kMostPins = 65536;

// The host's clock is 32 bits wide and wraps, so a stamp is read as a
// distance from the clock, round it: from 2^31 behind to 2^31 - 1 ahead. A
// stamp 2^31 or more ahead therefore counts as behind.
int64_t distance(uint32_t stamp, uint32_t clock) {
    const uint32_t ahead = stamp - clock;
    return ahead < 0x80000000u ? int64_t{ahead} : int64_t{ahead} - (int64_t{1} << 32);
}

[[noreturn]] void hostBrokeItsWord(const char* what) {
    std::fprintf(stderr, "fuzz host error (not a module fault): %s\n", what);
    std::abort();
}

double coefficient(float sampleRate, double seconds) {
    return exactExp(-1.0 / (static_cast<double>(sampleRate) * seconds));
}

}  // namespace

BufferPool::BufferPool() {
    const float guard = floatFromBits(kGuardBits);
    for (auto& buffer : samples)
        for (float& s : buffer) s = guard;
    for (BufferId id : {BufferId::A, BufferId::B})
        for (int32_t i = 0; i < kCapacity; ++i) data(id)[i] = 0.0f;
}

void Expectation::reset() {
    calls.clear();
    blockStartAnswers.clear();
}

int32_t Expectation::ask(int32_t opcode, int32_t index, int32_t value, uintptr_t pointer) {
    if (!callback) return 0;
    calls.push_back({record, {opcode, index, value, pointer, 0.0f}});
    switch (opcode) {
        case HostOp_GetSampleClock:
            return static_cast<int32_t>(clockAnswer);
        case HostOp_GetPinCount:
            return pinCountAnswer;
        default:
            return otherAnswer;
    }
}

uint32_t Expectation::askBlockStart(int32_t pin, uint32_t clock, uint32_t spanFirst, uint32_t spanLength,
                                    int32_t capacity) {
    if (!callback) return 0;
    calls.push_back({record, {HostOp_GetPinBlockStart, pin, 0, 0, 0.0f}});
    if (careless) {
        blockStartAnswers.push_back(0);
        return 0;
    }
    uint32_t answer = blockStartBase + blockStartShift;
    // A call that claims more samples than our buffers hold is only made
    // while the input is missing. An answer that names one of those samples
    // would send the module past the buffers, and no honest host gives it:
    // it answers a block start the clock has not reached instead.
    const uint32_t element = clock - answer;
    if (element >= spanFirst && element - spanFirst < spanLength && element >= static_cast<uint32_t>(capacity))
        answer = clock + 1;
    blockStartAnswers.push_back(answer);
    return answer;
}

double formValue(Form form, double power) {
    switch (form) {
        case Form::Amplitude:
            return std::sqrt(power);
        case Form::Level:
            return power > 0.0 ? exactLog10(power) + 1.0 : -1000.0;
        case Form::HeadroomAmplitude:
            return 1.0 - std::sqrt(power);
        case Form::HeadroomLevel:
            return power < 1.0 ? exactLog10(1.0 - power) + 1.0 : -1000.0;
    }
    return 0.0;
}

int32_t InstanceModel::dispatch(int32_t opcode, int32_t index, int32_t value, float opt, bool withRecord,
                                const Event* event, Expectation& host) {
    switch (opcode) {
        case DispatchOp_Open:
            open(host);
            return 0;
        case DispatchOp_Close:
            return 1;
        case DispatchOp_SetSampleRate:
            if (!std::isnan(opt) && !std::isinf(opt) && !std::signbit(opt)) sampleRate = opt;
            return 0;
        case DispatchOp_SetBlockSize:
            blockSize = value;
            return 0;
        case DispatchOp_GetPinProperties:
            return withRecord && index >= 0 && index < kDeclaredPins ? 1 : 0;
        case DispatchOp_AddEvent:
            if (withRecord) add(*event);
            return 0;
        case DispatchOp_Resume:
            resume(host);
            return 0;
        case DispatchOp_GetModuleProperties:
            return withRecord ? 1 : 0;
        case DispatchOp_IsIdle:
            return queue.empty() ? 1 : 0;
        default:
            return 0;
    }
}

void InstanceModel::open(Expectation& host) {
    clock = static_cast<uint32_t>(host.ask(HostOp_GetSampleClock, 0, 0, 0));
    int32_t count = host.ask(HostOp_GetPinCount, 0, 0, 0);
    if (count > kMostPins) count = kMostPins;
    pinCount = count > kDeclaredPins ? count : kDeclaredPins;
    inputStatus = PinStatus_Static;
    reorder();
}

void InstanceModel::resume(Expectation& host) {
    clock = static_cast<uint32_t>(host.ask(HostOp_GetSampleClock, 0, 0, 0));
    // Stamps the clock has passed while the instance slept are due now.
    for (ModelEvent& e : queue)
        if (distance(e.stamp, clock) < 0) e.stamp = clock;
    reorder();
}

void InstanceModel::add(const Event& event) {
    if (event.type == EventType_DeferredCall) return;  // deferred calls come only from the module itself
    queue.push_back({event.timeStamp, event.type, event.value1, event.value2,
                     reinterpret_cast<uintptr_t>(event.pointer)});
    reorder();
}

void InstanceModel::reorder() {
    // Sorted afresh: by distance from the clock, equal distances in the order
    // they were held (that is, of arrival, or the order before the clock
    // jumped). Block processing moves every distance alike and handles the
    // ones behind before any sample, so the order stays until the next call
    // here.
    std::stable_sort(queue.begin(), queue.end(), [this](const ModelEvent& a, const ModelEvent& b) {
        return distance(a.stamp, clock) < distance(b.stamp, clock);
    });
}

bool InstanceModel::accepts(int32_t offset, int32_t frames) {
    if (offset < 0 || frames < 0) return false;
    return static_cast<int64_t>(offset) + frames <= INT32_MAX;
}

void InstanceModel::process(int32_t offset, int32_t frames, Expectation& host, BufferPool& pool,
                            std::vector<WrittenSample>& written) {
    if (!accepts(offset, frames)) return;
    spanFirst_ = static_cast<uint32_t>(offset);
    spanLength_ = static_cast<uint32_t>(frames);
    uint32_t position = clock;
    uint32_t remaining = static_cast<uint32_t>(frames);
    while (!queue.empty()) {
        // Samples until the event is due; one already behind is due now.
        const int64_t ahead = distance(queue.front().stamp, position);
        const uint32_t wait = ahead < 0 ? 0 : static_cast<uint32_t>(ahead);
        if (wait >= remaining) {
            // Due at the block's end or later: it waits for the next block.
            // A block of no frames has no end to wait for; it handles all.
            if (remaining > 0) {
                slice(offset, remaining, host, pool, written);
                clock = position + remaining;
                spanFirst_ = spanLength_ = 0;
                return;
            }
        } else if (wait > 0) {
            slice(offset, wait, host, pool, written);
            offset += static_cast<int32_t>(wait);
            position += wait;
            remaining -= wait;
            clock = position;
        }
        const ModelEvent due = queue.front();
        queue.erase(queue.begin());
        handle(due, host, pool);
    }
    slice(offset, remaining, host, pool, written);
    clock = position + remaining;
    spanFirst_ = spanLength_ = 0;
}

void InstanceModel::handle(const ModelEvent& event, Expectation& host, BufferPool& pool) {
    if (event.type != EventType_PinStatusChange) return;  // messages and unknown types change nothing in the meter
    if (event.pointer >= static_cast<uintptr_t>(pinCount)) return;
    const auto pin = static_cast<int32_t>(event.pointer);
    const auto item = static_cast<int16_t>(static_cast<uint16_t>(event.value2 & 0xFFFF));
    if (pin == kBallisticsPin) ballistics = item;
    if (pin == kOutputTypePin) outputType = item;
    if (pin == kInputPin) inputStatus = event.value1;
    statusReaction(host, pool);
    if (pin == kInputPin && inputStatus == PinStatus_OneShot) inputStatus = PinStatus_Static;
}

void InstanceModel::statusReaction(Expectation& host, BufferPool& pool) {
    int32_t status = inputStatus;
    if (status < PinStatus_Streaming) {
        // The output's sample at the clock, read only when the running call
        // covers it (never in a call of no frames); 0.0 otherwise.
        const uint32_t start = host.askBlockStart(kOutputPin, clock, spanFirst_, spanLength_, output.capacity());
        float current = 0.0f;
        if (const float* buffer = pool.data(output)) {
            const uint32_t element = clock - start;
            if (element >= spanFirst_ && element - spanFirst_ < spanLength_) {
                if (element >= static_cast<uint32_t>(output.capacity()))
                    hostBrokeItsWord("a process call larger than the buffers, with the output connected");
                current = buffer[element];
            }
        }
        if (current == 0.0f) status = PinStatus_OneShot;
    }
    host.ask(HostOp_PinStatusOut, kOutputPin, status, clock);
    countingDown = status < PinStatus_Streaming;
    if (countingDown) countdown = blockSize;
}

void InstanceModel::slice(int32_t offset, uint32_t frames, Expectation& host, BufferPool& pool,
                          std::vector<WrittenSample>& written) {
    double attack = 0.0;
    double release = coefficient(sampleRate, 0.03);
    if (ballistics == kVu) {
        attack = coefficient(sampleRate, 0.1);
        release = coefficient(sampleRate, 0.1);
    } else if (ballistics == kPpm) {
        attack = coefficient(sampleRate, 0.017);
        release = coefficient(sampleRate, 0.65);
    }
    const bool headroom = ballistics == kHeadroom;
    const Form form = outputType == kAmplitude ? (headroom ? Form::HeadroomAmplitude : Form::Amplitude)
                                      : (headroom ? Form::HeadroomLevel : Form::Level);

    const float* in = pool.data(input);
    float* out = pool.data(output);
    if (in != nullptr && out != nullptr) {
        for (uint32_t i = 0; i < frames; ++i) {
            const int32_t at = offset + static_cast<int32_t>(i);
            if (at >= input.capacity() || at >= output.capacity()) hostBrokeItsWord("block beyond the buffers");
            const float x = in[at];
            const float square = x * x;
            const double s = square;
            const double c = s > power ? attack : release;
            const double next = (1.0 - c) * s + power * c;
            if (std::isnan(next)) {
                // the level holds
            } else if (next > 1.0) {
                power = 1.0;
            } else if (next < 0x1p-252) {
                power = 0.0;
            } else {
                power = next;
            }
            out[at] = static_cast<float>(formValue(form, power));
            written.push_back({output.buffer, output.shift + at, form});
        }
    }

    if (countingDown) {
        const int64_t left = static_cast<int64_t>(countdown) - static_cast<int64_t>(frames);
        countdown = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
        if (countdown <= 0 && queue.empty()) host.ask(HostOp_RequestSleep, 0, 0, 0);
    }
}

}  // namespace levelscope::fuzz
