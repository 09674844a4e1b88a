// Writes the seed corpus: a handful of readable host sessions, each covering
// one area (sessions, sleep and resume, the output forms against special
// samples, refused calls, clock jumps, events across the clock's wrap, a
// careless host's block starts and buffers, raw dispatcher calls).
// libFuzzer starts from these instead of from nothing.
//
//   levelscope_fuzz_seeds tests/fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "levelscope/module_abi.h"
#include "script.h"

using namespace levelscope::fuzz;
using levelscope::bitsOf;

namespace {

template <size_t N>
Choice item(const int32_t (&table)[N], int32_t value) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value) return Choice{static_cast<uint8_t>(i), 0};
    return Choice{static_cast<uint8_t>(N), static_cast<uint32_t>(value)};
}

// The module's pins, as a status event names them; higher indices are the
// extra pins of the host's table.
enum SeedPin : uint8_t { kInputPin = 0, kBallisticsPin = 1, kOutputTypePin = 2, kOutputPin = 3 };

struct Seed {
    std::string name;
    Writer w;

    bool twin = false;  // create instances of the baseline-kernel twin

    explicit Seed(std::string n, bool onTwin = false) : name(std::move(n)), twin(onTwin) {}

    Seed& useTwin(bool t) {
        twin = t;
        return *this;
    }
    template <class Args>
    Seed& op(Op o, Args a) {
        uint8_t code = static_cast<uint8_t>(o);
        w(code);
        fields(w, a);
        return *this;
    }
    Seed& create(uint8_t slot, bool callback = true) {
        return op(Op::Create, CreateArgs{slot, static_cast<uint8_t>((callback ? 1 : 0) | (twin ? 2 : 0))});
    }
    Seed& open(uint8_t slot, int32_t pins = 4) { return op(Op::Open, OpenArgs{slot, item(kPinCounts, pins)}); }
    Seed& close(uint8_t slot) { return op(Op::Close, SlotArgs{slot}); }
    Seed& rate(uint8_t slot, float hz) {
        return op(Op::SampleRate, RateArgs{slot, item(kRateBits, static_cast<int32_t>(bitsOf(hz)))});
    }
    Seed& blockSize(uint8_t slot, int32_t size) { return op(Op::BlockSize, BlockSizeArgs{slot, item(kBlockSizes, size)}); }
    Seed& connect(uint8_t slot, uint8_t in, uint8_t out) { return op(Op::Connect, ConnectArgs{slot, in, out}); }
    // Buffer 0 none, 1 A, 2 B, starting shift samples in.
    static uint8_t view(int buffer, int shift) {
        for (int b = 0; b < 256; ++b) {
            const ViewChoice v = viewOf(static_cast<uint8_t>(b));
            if (v.buffer == buffer && v.shift == shift) return static_cast<uint8_t>(b);
        }
        return 0;
    }
    Seed& status(uint8_t slot, uint8_t pin, int32_t status, int32_t value, uint16_t ahead) {
        return op(Op::StatusEvent, StatusEventArgs{slot, pin, item(kStatuses, status), item(kValues, value), ahead});
    }
    Seed& event(uint8_t slot, StampMode mode, uint32_t stamp, int32_t type, int32_t v1, int32_t v2, uint8_t pin) {
        EventFields e;
        e.stampMode = static_cast<uint8_t>(mode);
        e.stamp = stamp;
        e.type = item(kTypes, type);
        e.value1 = item(kStatuses, v1);
        e.value2 = item(kValues, v2);
        e.pointerSelector = pin;
        return op(Op::Event, EventArgs{slot, e});
    }
    Seed& play(uint8_t slot, int blocks, int frames) {
        return op(Op::Play, PlayArgs{slot, static_cast<uint8_t>(blocks - 1), static_cast<uint16_t>(frames - 1)});
    }
    Seed& process(uint8_t slot, Shape shape, uint32_t offset, uint32_t frames, uint8_t mode = 0, uint8_t start = 0,
                  uint32_t startRaw = 0) {
        return op(Op::Process, ProcessArgs{slot, static_cast<uint8_t>(shape), offset, frames, mode, start, startRaw});
    }
    Seed& noise(uint8_t buffer, uint16_t start, uint16_t count, float amplitude, uint32_t seed) {
        FillArgs f;
        f.buffer = buffer;
        f.start = start;
        f.count = static_cast<uint16_t>(count - 1);
        f.mode = static_cast<uint8_t>(FillMode::Noise);
        f.value = item(kSampleBits, static_cast<int32_t>(bitsOf(amplitude)));
        f.seed = seed;
        return op(Op::Fill, f);
    }
    Seed& constant(uint8_t buffer, uint16_t start, uint16_t count, uint32_t bits) {
        FillArgs f;
        f.buffer = buffer;
        f.start = start;
        f.count = static_cast<uint16_t>(count - 1);
        f.mode = static_cast<uint8_t>(FillMode::Constant);
        f.value = item(kSampleBits, static_cast<int32_t>(bits));
        return op(Op::Fill, f);
    }
    Seed& specials(uint8_t buffer, uint16_t start) {
        FillArgs f;
        f.buffer = buffer;
        f.start = start;
        f.count = static_cast<uint16_t>(kRawFillLimit - 1);
        f.mode = static_cast<uint8_t>(FillMode::Palette);
        for (size_t i = 0; i < kRawFillLimit; ++i) f.palette.push_back(static_cast<uint8_t>(i));
        return op(Op::Fill, f);
    }
    Seed& clock(ClockMode mode, uint32_t amount) { return op(Op::HostClock, HostClockArgs{static_cast<uint8_t>(mode), amount}); }
    Seed& resume(uint8_t slot) { return op(Op::Resume, SlotArgs{slot}); }
    Seed& dispatch(uint8_t slot, int32_t opcode, int32_t index, int32_t value, uint32_t optBits, uint8_t pointer) {
        DispatchArgs d;
        d.slot = slot;
        d.opcode = item(kOpcodes, opcode);
        d.index = item(kIndices, index);
        d.value = item(kValues, value);
        d.opt = item(kRateBits, static_cast<int32_t>(optBits));
        d.pointer = pointer;
        if (opcode == DispatchOp_AddEvent && (pointer & 1) != 0) {
            d.event.stampMode = static_cast<uint8_t>(StampMode::Ahead);
            d.event.stamp = 100;
            d.event.type = item(kTypes, EventType_PinStatusChange);
            d.event.value1 = item(kStatuses, PinStatus_Streaming);
            d.event.value2 = item(kValues, 1);
            d.event.pointerSelector = 1;
        }
        return op(Op::Dispatch, d);
    }
    // A host's usual start: rate, block size, open, buffers A in, B out.
    Seed& session(uint8_t slot, int32_t block = 256) {
        return create(slot).rate(slot, 44100.0f).blockSize(slot, block).open(slot).connect(slot, 1, 2);
    }
};

std::vector<Seed> seeds() {
    std::vector<Seed> all;

    // The metering sessions run on both builds of the module.
    for (bool twin : {false, true}) {
        const std::string suffix = twin ? "-baseline" : "";

        // Streaming input, the ballistics and output type changing mid-block.
        all.emplace_back("streaming-selectors" + suffix, twin);
        all.back()
            .session(0)
            .noise(0, 0, 1024, 0.5f, 7)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0)
            .status(0, kBallisticsPin, PinStatus_Streaming, 1, 100)
            .status(0, kOutputTypePin, PinStatus_Streaming, 1, 300)
            .play(0, 2, 256)
            .status(0, kBallisticsPin, PinStatus_Streaming, 3, 17)
            .status(0, kOutputTypePin, PinStatus_Streaming, 0, 200)
            .play(0, 2, 256)
            .status(0, kBallisticsPin, PinStatus_Streaming, 2, 5)
            .play(0, 1, 256);

        // Every ballistics and output type against NaN, infinities,
        // subnormals and overflowing squares.
        all.emplace_back("odd-samples" + suffix, twin);
        Seed& specials = all.back();
        specials.session(0, 128).status(0, kInputPin, PinStatus_Streaming, 0, 0);
        for (int b = 0; b < 5; ++b) {
            for (int t = 0; t < 2; ++t) {
                specials.specials(0, static_cast<uint16_t>(32 * (2 * b + t)));
                specials.status(0, kBallisticsPin, PinStatus_Streaming, b == 4 ? -1 : b, 0)
                    .status(0, kOutputTypePin, PinStatus_Streaming, t, 0);
                specials.play(0, 1, 128);
            }
        }

        // Input and output in the same buffer, the sample rate changing,
        // including to values that are refused.
        all.emplace_back("same-buffer-rates" + suffix, twin);
        all.back()
            .session(0)
            .connect(0, 1, 1)
            .noise(0, 0, 1024, 1.0f, 99)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0)
            .play(0, 1, 200)
            .rate(0, 0.0f)
            .play(0, 1, 200)
            .rate(0, 48000.0f)
            .status(0, kBallisticsPin, PinStatus_Streaming, 1, 50)
            .play(0, 1, 200)
            .op(Op::SampleRate, RateArgs{0, item(kRateBits, 0x7FC00000)})
            .play(0, 1, 200);
    }

    // Static input: the countdown runs out, sleep is asked for, the host
    // resumes with its clock moved on.
    all.emplace_back("sleep-and-resume");
    all.back()
        .session(0, 64)
        .status(0, kInputPin, PinStatus_Static, 0, 0)
        .play(0, 3, 32)
        .status(0, kInputPin, PinStatus_OneShot, 0, 10)
        .play(0, 4, 32)
        .clock(ClockMode::Forward, 5000)
        .resume(0)
        .play(0, 2, 32)
        .event(0, StampMode::Ahead, 40, 2, 7, 65538, 0)
        .play(0, 2, 32);

    // A host without a callback.
    all.emplace_back("no-callback");
    all.back()
        .create(0, false)
        .open(0)
        .connect(0, 1, 2)
        .noise(0, 0, 1024, 0.25f, 3)
        .status(0, kInputPin, PinStatus_Static, 0, 10)
        .play(0, 8, 256)
        .resume(0)
        .play(0, 1, 64);

    // Calls the process entry must refuse, and a host thread in odd
    // floating-point modes.
    all.emplace_back("refused-calls-fp-modes");
    all.back()
        .session(0)
        .noise(0, 0, 1024, 0.001f, 5)
        .status(0, kInputPin, PinStatus_Streaming, 0, 20)
        .process(0, Shape::NegativeOffset, 3, 10)
        .process(0, Shape::NegativeFrames, 3, 10)
        .process(0, Shape::Overflowing, 1000, 5)
        .process(0, Shape::Empty, 99999, 0)
        .process(0, Shape::Inside, 100, 300, 1)
        .process(0, Shape::Inside, 0, 400, 6)
        .process(0, Shape::Inside, 10, 50, 2, 1, 0xFB)
        .connect(0, 0, 2)
        .process(0, Shape::Unbounded, 0, 0x7FFFFFFF)
        .process(0, Shape::Unbounded, 0, 0x7FFFFFFF);

    // Input and output overlapping without being the same buffer, both ways.
    all.emplace_back("overlapping-buffers");
    all.back()
        .session(0)
        .connect(0, Seed::view(1, 0), Seed::view(1, 3))
        .noise(0, 0, 1024, 0.5f, 1234)
        .status(0, kInputPin, PinStatus_Streaming, 0, 0)
        .play(0, 1, 300)
        .status(0, kBallisticsPin, PinStatus_Streaming, 2, 7)
        .play(0, 1, 300)
        .connect(0, Seed::view(1, 5), Seed::view(1, 0))
        .play(0, 1, 300)
        .connect(0, Seed::view(2, 8), Seed::view(2, 8))
        .process(0, Shape::Inside, 10, 1000);

    // Two instances, one of each build, sharing the host's buffers; one
    // closed and created anew.
    all.emplace_back("two-instances");
    all.back()
        .session(0)
        .useTwin(true)
        .session(1, 512)
        .useTwin(false)
        .connect(1, 2, 1)
        .noise(0, 0, 512, 0.7f, 11)
        .status(0, kInputPin, PinStatus_Streaming, 0, 0)
        .status(1, kInputPin, PinStatus_Static, 0, 0)
        .play(0, 1, 512)
        .play(1, 2, 300)
        .close(0)
        .create(0)
        .open(0, 6)
        .status(0, 4, PinStatus_Streaming, 0, 1)
        .play(1, 1, 100);

    // Stale events, clock jumps back and across the 32-bit wrap.
    all.emplace_back("clock-wrap-stale");
    all.back()
        .clock(ClockMode::Absolute, 0xFFFFFF00u)
        .session(0)
        .noise(0, 0, 1024, 0.5f, 42)
        .status(0, kInputPin, PinStatus_Streaming, 0, 0)
        .event(0, StampMode::Ahead, 300, 0, 2, 1, 1)
        .event(0, StampMode::Absolute, 20, 0, 2, 2, 1)
        .play(0, 2, 256)
        .event(0, StampMode::Behind, 100, 0, 0, 3, 1)
        .clock(ClockMode::Back, 10000)
        .resume(0)
        .event(0, StampMode::Behind, 5, 0, 1, 0, 0)
        .play(0, 1, 256)
        .event(0, StampMode::Ahead, 2000, 4, 0, 0, 0)
        .event(0, StampMode::Now, 0, 3, 0, 0, 0)
        .process(0, Shape::Inside, 0, 0);

    // List changes on both sides of 2^32: the clock 300 samples before it,
    // changes queued out of order from either side, two each at 0xFFFFFFFF
    // and at 0 arriving interleaved, then one block across the wrap.
    all.emplace_back("wrap-changes");
    {
        // nearWrapStamp reads the low ten bits as a distance from 2^32.
        auto atWrap = [](int32_t distance) { return static_cast<uint32_t>(distance + 512); };
        Seed& s = all.back();
        s.clock(ClockMode::NearWrap, 299)
            .session(0)
            .noise(0, 0, 1024, 0.5f, 77)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0)
            .status(0, kBallisticsPin, PinStatus_Streaming, 1, 2000)
            .status(0, kOutputTypePin, PinStatus_Streaming, 1, 700)
            .status(0, kBallisticsPin, PinStatus_Streaming, 2, 301)
            .status(0, kBallisticsPin, PinStatus_Streaming, 3, 100)
            .event(0, StampMode::NearWrap, atWrap(0), 0, 2, 1, 1)
            .event(0, StampMode::NearWrap, atWrap(-1), 0, 2, 2, 1)
            .event(0, StampMode::NearWrap, atWrap(-1), 0, 2, 0, 1)
            .event(0, StampMode::NearWrap, atWrap(0), 0, 2, 3, 1)
            .event(0, StampMode::NearWrap, atWrap(-1), 0, 2, 0, 2)
            .play(0, 1, 512)
            .play(0, 4, 512);
    }

    // Resume over the wrap and just before it: the clock jumps past 2^32
    // while the input is stopped, leaving changes behind on both sides of
    // it; then it jumps back to 200 samples before 2^32 while changes past
    // the wrap are queued, which must stay ahead.
    all.emplace_back("wrap-resume");
    {
        auto atWrap = [](int32_t distance) { return static_cast<uint32_t>(distance + 512); };
        Seed& s = all.back();
        s.clock(ClockMode::NearWrap, 4095)
            .session(0, 512)
            .noise(0, 0, 1024, 0.7f, 78)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0)
            .play(0, 2, 512)
            .status(0, kInputPin, PinStatus_Static, 0, 0)
            .status(0, kBallisticsPin, PinStatus_Streaming, 1, 100)
            .status(0, kOutputTypePin, PinStatus_Streaming, 1, 2000)
            .event(0, StampMode::Ahead, 5000, 0, 2, 2, 1)
            .play(0, 1, 512)
            .clock(ClockMode::Forward, 8192)
            .resume(0)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0)
            .play(0, 2, 512)
            .event(0, StampMode::NearWrap, atWrap(-100), 0, 2, 3, 1)
            .event(0, StampMode::NearWrap, atWrap(100), 0, 2, 0, 2)
            .event(0, StampMode::NearWrap, atWrap(300), 0, 2, 1, 1)
            .clock(ClockMode::NearWrap, 199)
            .resume(0)
            .play(0, 3, 256);
    }

    // Queues spanning 2^31 and more: changes 2^31 - 256 and 2^31 - 1 ahead
    // (a Behind distance with the top bit set reaches round the clock), then
    // ones 512 behind, exactly 2^31 ahead and 2^31 + 1 ahead, which are all
    // due at once, and one inside the next block; at a clock far from 2^31,
    // then just before it.
    all.emplace_back("far-and-late");
    {
        Seed& s = all.back();
        s.clock(ClockMode::Absolute, 0x10000000u)
            .session(0)
            .noise(0, 0, 1024, 0.6f, 79)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0);
        for (uint32_t start : {0x10000000u, 0x7FFFFF00u}) {
            s.clock(ClockMode::Absolute, start)
                .resume(0)
                .play(0, 1, 256)
                .event(0, StampMode::Behind, 0x80000100u, 0, 2, 1, 1)
                .event(0, StampMode::Behind, 0x80000001u, 0, 2, 1, 2)
                .event(0, StampMode::Behind, 512, 0, 2, 2, 1)
                .play(0, 1, 64)
                .event(0, StampMode::Behind, 0x80000100u, 0, 2, 0, 1)
                .event(0, StampMode::Ahead, 0x80000000u, 0, 2, 3, 1)
                .event(0, StampMode::Ahead, 0x80000000u, 0, 2, 0, 2)
                .play(0, 1, 64)
                .event(0, StampMode::Behind, 0x80000001u, 0, 2, 2, 1)
                .event(0, StampMode::Ahead, 0x80000001u, 0, 2, 1, 1)
                .event(0, StampMode::Ahead, 30, 0, 2, 1, 2)
                .play(0, 2, 64);
        }
    }

    // Resume moves the clock under a queue: changes 0x100 and 0x70000100
    // ahead, then a jump of 0x90000000 leaves the second behind (due at
    // once) and the first 0x70000100 ahead; then changes 100, 2^30 and
    // 2^31 - 1 ahead and one 2^30 behind, and a jump of 2^31.
    all.emplace_back("resume-reorders");
    {
        Seed& s = all.back();
        s.clock(ClockMode::Absolute, 0x10000000u)
            .session(0)
            .noise(0, 0, 1024, 0.6f, 80)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0)
            .play(0, 1, 256)
            .event(0, StampMode::Ahead, 0x100, 0, 2, 1, 1)
            .event(0, StampMode::Behind, 0x8FFFFF00u, 0, 2, 2, 1)
            .clock(ClockMode::Forward, 0x90000000u)
            .resume(0)
            .play(0, 2, 128)
            .clock(ClockMode::ToModule, 0)
            .event(0, StampMode::Ahead, 100, 0, 2, 3, 1)
            .event(0, StampMode::Ahead, 0x80000000u | (1u << 30), 0, 2, 1, 2)
            .event(0, StampMode::Behind, 0x80000001u, 0, 2, 0, 1)
            .event(0, StampMode::Behind, 0x80000000u | (1u << 30), 0, 2, 2, 1)
            .clock(ClockMode::Forward, 0x80000000u)
            .resume(0)
            .play(0, 2, 128);
    }

    // A careless host: it announces blocks of 1024 and later 2^20, answers 0
    // when asked where its buffers start, and hands in buffers of just the
    // samples each call covers. The stopped input and the list changes
    // while it is stopped make the module look for the output's sample at
    // the clock (100, then 500,000), far past those buffers. Where the clock
    // does name a sample of the call (clock 10), it is read.
    all.emplace_back("careless-block-start");
    {
        const uint8_t careless = static_cast<uint8_t>(BlockStart::Careless);
        Seed& s = all.back();
        s.clock(ClockMode::Absolute, 100)
            .create(0)
            .rate(0, 44100.0f)
            .blockSize(0, 1024)
            .open(0)
            .connect(0, 1, 2)
            .noise(0, 0, 1024, 0.5f, 5)
            .constant(1, 0, 1024, 0x3F000000)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0)
            .process(0, Shape::Inside, 0, 64, 0, careless)
            .status(0, kInputPin, PinStatus_Static, 0, 0)
            .process(0, Shape::Inside, 0, 64, 0, careless)
            .status(0, kBallisticsPin, PinStatus_Streaming, 1, 10)
            .process(0, Shape::Inside, 0, 17, 0, careless)
            .status(0, kOutputTypePin, PinStatus_Streaming, 1, 0)
            .process(0, Shape::Empty, 0, 0, 0, careless)
            .status(0, kBallisticsPin, PinStatus_Streaming, 2, 3)
            .process(0, Shape::Inside, 5, 59, 0, careless)
            .blockSize(0, 1 << 20)
            .clock(ClockMode::Absolute, 500000)
            .resume(0)
            .status(0, kInputPin, PinStatus_Static, 0, 0)
            .process(0, Shape::Inside, 0, 64, 0, careless)
            .status(0, kBallisticsPin, PinStatus_Streaming, 3, 63)
            .process(0, Shape::Inside, 0, 64, 0, careless)
            .clock(ClockMode::Absolute, 10)
            .resume(0)
            .status(0, kInputPin, PinStatus_Static, 0, 0)
            .process(0, Shape::Inside, 0, 64, 0, careless)
            .status(0, kInputPin, PinStatus_Streaming, 0, 0)
            .play(0, 2, 64);
    }

    // Every dispatcher opcode with and without a record, before and after
    // open, pin counts at their limits.
    all.emplace_back("raw-dispatch");
    {
        Seed& s = all.back();
        s.create(0);
        // Open, close, rate, block size and resume come below, in their place
        // in a session; DispatchOp_Count and beyond are no opcode at all.
        const int32_t opcodes[] = {DispatchOp_OptionalQuery4, DispatchOp_OptionalQuery5, DispatchOp_GetPinProperties,
                                   DispatchOp_AddEvent,       DispatchOp_GetModuleProperties, DispatchOp_IsIdle,
                                   DispatchOp_Count,          100,                            -1};
        for (int32_t opcode : opcodes)
            for (uint8_t pointer : {0, 1, 3}) s.dispatch(0, opcode, pointer == 3 ? 3 : 4, 2, 0x472C4400, pointer);
        s.dispatch(0, DispatchOp_GetPinProperties, -1, 0, 0, 1)
            .dispatch(0, DispatchOp_SetBlockSize, 0, 65536, 0, 0)
            .dispatch(0, DispatchOp_SetSampleRate, 0, 0, 0x00000001, 0);
        s.open(0, 65537).open(0, -1).open(0, 6).status(0, 5, 7, 0, 0).status(0, kOutputPin, PinStatus_Static, 0, 0);
        s.connect(0, 1, 2);
        // The last extra pin of a table of 33, and the first index past it.
        s.open(0, 33).status(0, 11, PinStatus_OneShot, 0, 0).status(0, 12, PinStatus_Streaming, 0, 0);
        s.play(0, 1, 64).dispatch(0, DispatchOp_Resume, 0, 0, 0, 0).dispatch(0, DispatchOp_Close, 0, 0, 0, 0);
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    for (Seed& seed : seeds()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(seed.w.bytes.data(), 1, seed.w.bytes.size(), f) != seed.w.bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
