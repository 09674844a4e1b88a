/*
 * Plays one instance through a fixed list of process calls the way a careless host would: the
 * block-start query always answered 0, each audio buffer only as long as the call and placed
 * against an inaccessible guard, and status changes sent before each call. After each call it
 * compares every guarded buffer with a copy taken just before and fails on any write outside the
 * call's output samples or on an output sample left as the sentinel. At the end it fails on NaN,
 * infinite or subnormal output.
 */
#include "host/validate/checks/careless_host.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "host/library/platform.h"
#include "host/validate/guarded_buffer.h"
#include "support/format.h"

namespace levelscope::host::validate {

// Built once, on first use; offset and frames are the arguments to process, so each call hands in
// buffers of offset+frames floats, and the calls with 0 frames only send their changes.
const std::vector<CarelessCall>& carelessCalls() {
    static const std::vector<CarelessCall> calls = {
        {0, 64, {{0, -1, PinStatus_Streaming}}},
        {0, 64, {{0, -1, PinStatus_Static}}},
        {0, 17, {{8, 0, PinStatus_Static}}},
        {0, 1, {{0, 1, PinStatus_Static}}},
        {0, 0, {{0, -1, PinStatus_Static}, {0, 0, PinStatus_Static}}},
        {5, 59, {{10, 0, PinStatus_Static}}},
        {0, 64, {{63, -1, PinStatus_Streaming}}},
        {0, 256, {{100, -1, PinStatus_Static}, {200, 1, PinStatus_Static}}},
        {0, 0, {{0, 0, PinStatus_Static}}},
        {0, 3, {{1, -1, PinStatus_OneShot}}},
        {0, 64, {{0, -1, PinStatus_Streaming}, {32, -1, PinStatus_Static}}},
        {0, 1024, {{512, 0, PinStatus_Static}, {1023, 1, PinStatus_Static}}},
        {2, 30, {{0, 0, PinStatus_Static}}},
        {0, 64, {{10, -1, PinStatus_Streaming}}},
    };
    return calls;
}

Outcome playCarelessly(const Loaded& l, int32_t announced, uint32_t openClock, const std::vector<float>& signal,
                       const std::string& where) {
    const std::vector<CarelessCall>& calls = carelessCalls();
    size_t longest = 0;
    // The largest offset+frames is 1024, from the 1024-frame call, so every guarded buffer holds
    // that many floats.
    for (const CarelessCall& c : calls) longest = std::max(longest, static_cast<size_t>(c.offset + c.frames));
    INSTANCE_OR_FAIL(instance, *l.library);
    std::string error;
    std::vector<PinInfo> pins;
    if (!instance->readPins(pins, error)) return Outcome::fail(error);
    HostSide& host = instance->host;
    // The clock is set before open, so a module that reads it while opening sees openClock.
    host.clock = openClock;
    host.blockStart = 0;  // the careless answer, whatever the clock says
    instance->open(48000.0f, announced, static_cast<int32_t>(pins.size()));

    // Whatever element of a buffer the announced block size could name
    // lies in a guard.
    const size_t guard = static_cast<size_t>(announced) * sizeof(float) + platform::pageSize();
    // Indexed by each pin's index, which must be below pins.size(); non-audio pins keep a null
    // entry and are skipped on every call.
    std::vector<std::unique_ptr<GuardedBuffer>> buffers(pins.size());
    for (const PinInfo& p : pins) {
        if (!p.isAudio()) continue;
        buffers[static_cast<size_t>(p.index)] = std::make_unique<GuardedBuffer>(longest, guard);
        if (!buffers[static_cast<size_t>(p.index)]->mapped())
            return Outcome::fail("the system gives no guarded memory for the buffers");
    }

    uint32_t clock = openClock;
    size_t played = 0;
    std::vector<float> output;
    for (size_t k = 0; k < calls.size(); ++k) {
        const CarelessCall& call = calls[k];
        for (const CarelessChange& c : call.changes) {
            // A change naming a list pin the module does not have is dropped, so a module with
            // fewer list pins still gets every call.
            if (c.pin >= 0 && static_cast<size_t>(c.pin) >= l.d.lists.size()) continue;
            // The input takes a status with one value; a list pin gets the call index modulo its
            // item count, e.g. k=5 on a three-item pin sends item 2.
            const int32_t pin = c.pin < 0 ? l.d.input : l.d.lists[static_cast<size_t>(c.pin)];
            const int32_t items = c.pin < 0 ? 1 : static_cast<int32_t>(l.d.pin(pin).items.size());
            instance->sendStatus(clock + static_cast<uint32_t>(c.at), pin, c.status,
                                 static_cast<int32_t>(k) % std::max(items, 1));
        }
        // Every third call the buffers start right after a guard instead
        // of ending right before one.
        const bool atEnd = k % 3 != 2;
        const size_t length = static_cast<size_t>(call.offset + call.frames);
        std::vector<std::vector<float>> before(pins.size());
        float* out = nullptr;
        for (const PinInfo& p : pins) {
            GuardedBuffer* b = buffers[static_cast<size_t>(p.index)].get();
            if (b == nullptr) continue;
            // The whole mapping, not just the placed span, is filled with the sentinel so that a
            // stray write anywhere shows in the comparison.
            std::fill(b->all(), b->all() + b->floats(), sentinel());
            float* at = b->place(length, atEnd);
            // The frames of all calls add up to 1710, so signal needs at least that many samples;
            // the first offset elements and the output spans keep the sentinel.
            if (p.index == l.d.input) {
                std::copy(signal.begin() + static_cast<ptrdiff_t>(played),
                          signal.begin() + static_cast<ptrdiff_t>(played) + call.frames, at + call.offset);
            } else if (p.isInput()) {
                std::fill(at + call.offset, at + length, 0.0f);
            }
            if (p.index == l.d.output) out = at;
            // The snapshot is taken after filling, so it holds exactly what the host wrote.
            before[static_cast<size_t>(p.index)].assign(b->all(), b->all() + b->floats());
            Instance::connect(p, at);
        }
        host.clock = clock;
        instance->process(call.offset, call.frames);
        const std::string callName =
            format("call %zu, process(%d, %d) at clock %" PRIu32, k + 1, call.offset, call.frames, clock);
        for (const PinInfo& p : pins) {
            GuardedBuffer* b = buffers[static_cast<size_t>(p.index)].get();
            if (b == nullptr) continue;
            const std::vector<float>& was = before[static_cast<size_t>(p.index)];
            // Placing again with the same length and side must give the same span as before
            // process.
            const float* first = b->place(length, atEnd) + call.offset;
            for (size_t i = 0; i < b->floats(); ++i) {
                const float* at = b->all() + i;
                // Only output pins may change, and only in the frames from the offset on; inputs
                // must stay unchanged byte for byte, even inside the call, and memcmp also matches
                // a NaN sentinel exactly.
                const bool inCall = !p.isInput() && at >= first && at < first + call.frames;
                if (!inCall && std::memcmp(at, &was[i], sizeof(float)) != 0)
                    return Outcome::fail(where + callName + ": wrote into the " + p.name +
                                         " buffer outside the call's samples");
            }
        }
        // A zero-frame call checks nothing here and adds no output.
        for (int32_t i = call.offset; i < call.offset + call.frames; ++i) {
            if (isSentinel(out[i]))
                return Outcome::fail(where + callName + format(": left output element %d unwritten", i));
            output.push_back(out[i]);
        }
        // The clock wraps as uint32 arithmetic, while played counts the same frames to index
        // signal.
        clock += static_cast<uint32_t>(call.frames);
        played += static_cast<size_t>(call.frames);
    }
    instance->close();
    // Sample numbers in the message count processed frames across all calls, not buffer positions.
    const std::string bad = badOutput(output);
    if (!bad.empty()) return Outcome::fail(where + bad);
    return Outcome::pass();
}

}  // namespace levelscope::host::validate
