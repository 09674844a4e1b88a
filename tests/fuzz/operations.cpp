#include "operations.h"

#include <algorithm>
#include <vector>

#include "float_mode.h"
#include "fuzz_check.h"
#include "fuzz_host.h"
#include "script.h"

namespace levelscope::fuzz {
namespace {

constexpr int kMostSteps = 512;
constexpr int32_t kLargePinCount = 4096;

template <class Args>
Args read(Reader& r) {
    Args a;
    fields(r, a);
    return a;
}

// A pin index as the event's pointer carries it; one below zero wraps to a
// huge index, as a host's arithmetic gone wrong would make it.
void* pinPointer(int64_t pin) { return reinterpret_cast<void*>(static_cast<uintptr_t>(pin)); }

Event makeEvent(const EventFields& f, uint32_t moduleClock, int32_t hostPinCount) {
    uint32_t stamp = moduleClock;
    // Distances keep to a few blocks unless the top bit asks for any amount.
    const uint32_t distance = (f.stamp & 0x80000000u) != 0 ? f.stamp : f.stamp % (4 * kCapacity);
    switch (static_cast<StampMode>(f.stampMode % static_cast<uint8_t>(StampMode::Count))) {
        case StampMode::Ahead:
            stamp = moduleClock + distance;
            break;
        case StampMode::Now:
            break;
        case StampMode::Behind:
            stamp = moduleClock - distance;
            break;
        case StampMode::NearWrap:
            stamp = nearWrapStamp(f.stamp);
            break;
        default:
            stamp = f.stamp;
            break;
    }
    void* pointer = f.pointerSelector < 16 ? pinPointer(pinOf(f.pointerSelector, hostPinCount))
                                           : reinterpret_cast<void*>(static_cast<uintptr_t>(f.pointerRaw));
    return Event{stamp,
                 pick(f.type.selector, f.type.raw, kTypes),
                 pick(f.value1.selector, f.value1.raw, kStatuses),
                 pick(f.value2.selector, f.value2.raw, kValues),
                 pointer,
                 nullptr};
}

// Every event a script sends goes through here. Its link points at the
// host's decoy, which the module must neither follow nor write. index, value
// and opt are the dispatcher's other arguments, which only a raw dispatch
// sets.
void sendEvent(Host& host, int slot, Event e, int32_t index = 0, int32_t value = 0, float opt = 0.0f) {
    e.next = &host.decoy;
    host.dispatch(slot, DispatchOp_AddEvent, index, value, opt, Record::Event, 0, &e);
}

View viewChoice(uint8_t b) {
    const ViewChoice c = viewOf(b);
    View v;
    v.buffer = static_cast<BufferId>(c.buffer);
    v.shift = c.shift;
    return v;
}

// The samples a block may span: what every connected view holds. (The
// module reads the output's sample at the clock whenever the call covers
// it, metering or not.)
int32_t roomOf(const InstanceModel& m) {
    int32_t room = kCapacity;
    if (m.input.connected()) room = std::min(room, m.input.capacity());
    if (m.output.connected()) room = std::min(room, m.output.capacity());
    return room;
}

// ---- one function per operation, in the order of Op ------------------------

void create(Host& host, Reader& r) {
    const auto a = read<CreateArgs>(r);
    host.create(a.slot & 1, (a.flags & 1) != 0, (a.flags >> 1) & 1);
}

void open(Host& host, Reader& r) {
    const auto a = read<OpenArgs>(r);
    Slot& s = host.slots[a.slot & 1];
    if (s.record == nullptr) return;
    int32_t count = a.value();
    // A table of tens of thousands of pins costs the module a millisecond;
    // one per script covers it without slowing the search down tenfold.
    if (count > kLargePinCount) {
        if (host.largeTableOpened) count %= kLargePinCount + 1;
        host.largeTableOpened = true;
    }
    s.pinCountAnswer = count;
    host.dispatch(a.slot & 1, DispatchOp_Open, 0, 0, 0.0f, Record::None);
}

void close(Host& host, Reader& r) {
    const auto a = read<SlotArgs>(r);
    if (host.slots[a.slot & 1].record != nullptr) host.dispatch(a.slot & 1, DispatchOp_Close, 0, 0, 0.0f, Record::None);
}

void sampleRate(Host& host, Reader& r) {
    const auto a = read<RateArgs>(r);
    if (host.slots[a.slot & 1].record == nullptr) return;
    const float rate = floatFromBits(static_cast<uint32_t>(a.value()));
    host.dispatch(a.slot & 1, DispatchOp_SetSampleRate, 0, 0, rate, Record::None);
}

void blockSize(Host& host, Reader& r) {
    const auto a = read<BlockSizeArgs>(r);
    if (host.slots[a.slot & 1].record == nullptr) return;
    host.dispatch(a.slot & 1, DispatchOp_SetBlockSize, 0, a.value(), 0.0f, Record::None);
}

void event(Host& host, Reader& r) {
    const auto a = read<EventArgs>(r);
    const Slot& s = host.slots[a.slot & 1];
    if (s.record == nullptr) return;
    sendEvent(host, a.slot & 1, makeEvent(a.event, s.model->clock, s.pinCountAnswer));
}

void statusEvent(Host& host, Reader& r) {
    const auto a = read<StatusEventArgs>(r);
    const Slot& s = host.slots[a.slot & 1];
    if (s.record == nullptr) return;
    sendEvent(host, a.slot & 1,
              Event{s.model->clock + a.ahead, EventType_PinStatusChange, pick(a.status.selector, a.status.raw, kStatuses),
                    pick(a.value.selector, a.value.raw, kValues), pinPointer(pinOf(a.pin % 16, s.pinCountAnswer)),
                    nullptr});
}

// The offset and frames of a process call of the given shape.
struct CallSpan {
    int32_t offset = 0;
    int32_t frames = 0;
};

CallSpan spanOf(Shape shape, const ProcessArgs& a, int32_t room) {
    CallSpan c;
    switch (shape) {
        case Shape::Inside:
            c.offset = static_cast<int32_t>(a.offset % static_cast<uint32_t>(room + 1));
            c.frames = static_cast<int32_t>(a.frames % static_cast<uint32_t>(room - c.offset + 1));
            break;
        case Shape::Empty:
            c.offset = static_cast<int32_t>(a.offset & 0x7FFFFFFFu);
            break;
        case Shape::NegativeOffset:
            c.offset = static_cast<int32_t>(a.offset | 0x80000000u);
            c.frames = static_cast<int32_t>(a.frames % (kCapacity + 1));
            break;
        case Shape::NegativeFrames:
            c.offset = static_cast<int32_t>(a.offset % (kCapacity + 1));
            c.frames = static_cast<int32_t>(a.frames | 0x80000000u);
            break;
        case Shape::Overflowing:
            c.offset = static_cast<int32_t>((a.offset & 0x7FFFFFFFu) | 1u);
            c.frames = INT32_MAX - c.offset + 1 + static_cast<int32_t>(a.frames % static_cast<uint32_t>(c.offset));
            break;
        default:
            c.offset = static_cast<int32_t>(a.offset);
            c.frames = static_cast<int32_t>(a.frames);
            break;
    }
    return c;
}

void process(Host& host, Reader& r) {
    const auto a = read<ProcessArgs>(r);
    const Slot& s = host.slots[a.slot & 1];
    if (s.record == nullptr) return;
    auto shape = static_cast<Shape>(a.shape % static_cast<uint8_t>(Shape::Count));
    const bool unconnected = !s.model->input.connected() || !s.model->output.connected();
    const int32_t room = roomOf(*s.model);
    // A call beyond the buffers is only made while one is missing, and, with
    // the output there, only to a module that can ask where the buffers
    // start: it reads the output's sample at the clock when the call covers
    // it.
    if (shape == Shape::Unbounded && (!unconnected || (!s.model->callback && s.model->output.connected())))
        shape = Shape::Inside;
    const CallSpan call = spanOf(shape, a, room);
    uint32_t shift = 0;
    const BlockStart answer = blockStartOf(a.blockStart);
    if (answer == BlockStart::OffALittle)
        shift = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(a.blockStartRaw)));
    if (answer == BlockStart::Raw) shift = a.blockStartRaw;
    // A careless host's buffers are just what the call covers, which needs
    // a call within them.
    const bool careless = answer == BlockStart::Careless && (shape == Shape::Inside || shape == Shape::Empty) &&
                          static_cast<int64_t>(call.offset) + call.frames <= room;
    const uint32_t mode = kHostModes[a.mxcsr % (sizeof kHostModes / sizeof kHostModes[0])];
    host.process(a.slot & 1, call.offset, call.frames, mode, shift, careless);
}

void playBlocks(Host& host, Reader& r) {
    const auto a = read<PlayArgs>(r);
    if (host.slots[a.slot & 1].record == nullptr) return;
    const int blocks = 1 + a.blocks % 8;
    const int32_t frames = 1 + a.frames % roomOf(*host.slots[a.slot & 1].model);
    for (int b = 0; b < blocks; ++b) host.process(a.slot & 1, 0, frames, kDefaultMxcsr, 0);
}

// The samples a fill writes, as bit patterns.
std::vector<uint32_t> fillBits(const FillArgs& a) {
    const size_t n = fillLength(a);
    std::vector<uint32_t> bits(n);
    const size_t sampleCount = sizeof kSampleBits / sizeof kSampleBits[0];
    switch (static_cast<FillMode>(a.mode % static_cast<uint8_t>(FillMode::Count))) {
        case FillMode::Constant:
            for (uint32_t& b : bits) b = static_cast<uint32_t>(pick(a.value.selector, a.value.raw, kSampleBits));
            break;
        case FillMode::Palette:
            for (size_t i = 0; i < n; ++i) bits[i] = static_cast<uint32_t>(kSampleBits[a.palette[i] % sampleCount]);
            break;
        case FillMode::Raw:
            bits = a.raw;
            break;
        default: {
            // Noise of a chosen amplitude from a small generator, so long
            // stretches cost a few bytes of script.
            const float amplitude = floatFromBits(static_cast<uint32_t>(pick(a.value.selector, a.value.raw, kSampleBits)));
            uint32_t state = a.seed | 1u;
            for (uint32_t& b : bits) {
                state = state * 1664525u + 1013904223u;
                const float unit = static_cast<float>(state >> 8) * 0x1p-23f - 1.0f;
                b = bitsOf(amplitude * unit);
            }
            break;
        }
    }
    return bits;
}

void fill(Host& host, Reader& r) {
    const auto a = read<FillArgs>(r);
    host.fill((a.buffer & 1) ? BufferId::B : BufferId::A, a.start % kCapacity, fillBits(a));
}

void connect(Host& host, Reader& r) {
    const auto a = read<ConnectArgs>(r);
    if (host.slots[a.slot & 1].record == nullptr) return;
    host.connect(a.slot & 1, viewChoice(a.input), viewChoice(a.output));
}

void hostClock(Host& host, Reader& r) {
    const auto a = read<HostClockArgs>(r);
    switch (static_cast<ClockMode>(a.mode % static_cast<uint8_t>(ClockMode::Count))) {
        case ClockMode::Forward:
            host.clock += a.amount;
            break;
        case ClockMode::Back:
            host.clock -= a.amount;
            break;
        case ClockMode::Absolute:
            host.clock = a.amount;
            break;
        case ClockMode::NearWrap:
            host.clock = nearWrapClock(a.amount);
            break;
        default:
            if (host.slots[0].record != nullptr) host.clock = host.slots[0].model->clock;
            break;
    }
    TRACE("host clock %u\n", host.clock);
}

void resume(Host& host, Reader& r) {
    const auto a = read<SlotArgs>(r);
    if (host.slots[a.slot & 1].record == nullptr) return;
    host.dispatch(a.slot & 1, DispatchOp_Resume, 0, 0, 0.0f, Record::None);
}

// The record a raw dispatch hands in: the kind its opcode takes, or bytes
// the module must leave alone.
Record recordFor(int32_t opcode, bool withRecord) {
    if (!withRecord) return Record::None;
    switch (opcode) {
        case DispatchOp_GetPinProperties:
            return Record::PinProperties;
        case DispatchOp_GetModuleProperties:
            return Record::ModuleProperties;
        case DispatchOp_AddEvent:
            return Record::Event;
        default:
            return Record::Scratch;
    }
}

void dispatchAny(Host& host, Reader& r) {
    const auto a = read<DispatchArgs>(r);
    const int slot = a.slot & 1;
    const Slot& s = host.slots[slot];
    if (s.record == nullptr) return;
    const int32_t opcode = pick(a.opcode.selector, a.opcode.raw, kOpcodes);
    const int32_t index = pick(a.index.selector, a.index.raw, kIndices);
    const int32_t value = pick(a.value.selector, a.value.raw, kValues);
    const float opt = floatFromBits(static_cast<uint32_t>(pick(a.opt.selector, a.opt.raw, kRateBits)));
    const Record kind = recordFor(opcode, (a.pointer & 1) != 0);
    if (kind == Record::Event)
        sendEvent(host, slot, makeEvent(a.event, s.model->clock, s.pinCountAnswer), index, value, opt);
    else
        host.dispatch(slot, opcode, index, value, opt, kind, a.pointer);
}

struct Operation {
    Op op;
    void (*play)(Host& host, Reader& r);
};
constexpr Operation kOperations[] = {
    {Op::Create, create},
    {Op::Open, open},
    {Op::Close, close},
    {Op::SampleRate, sampleRate},
    {Op::BlockSize, blockSize},
    {Op::Event, event},
    {Op::StatusEvent, statusEvent},
    {Op::Process, process},
    {Op::Play, playBlocks},
    {Op::Fill, fill},
    {Op::Connect, connect},
    {Op::HostClock, hostClock},
    {Op::Resume, resume},
    {Op::Dispatch, dispatchAny},
};

constexpr bool inOpOrder() {
    size_t i = 0;
    for (const Operation& o : kOperations)
        if (static_cast<size_t>(o.op) != i++) return false;
    return i == static_cast<size_t>(Op::Count);
}
static_assert(inOpOrder(), "one row per operation, in the order of Op");

}  // namespace

void play(const uint8_t* data, size_t size) {
    Host host;
    Reader r(data, size);
    for (int step = 0; step < kMostSteps && !r.done(); ++step) {
        uint8_t opByte;
        r(opByte);
        kOperations[opByte % static_cast<uint8_t>(Op::Count)].play(host, r);
        host.checkQuiet();
    }
}

}  // namespace levelscope::fuzz
