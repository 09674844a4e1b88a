// The fuzzer's input format: a script of host operations, one after another.
//
// Each operation is an opcode byte followed by its arguments. The argument
// lists are written once, as `fields` functions over an IO object, so the
// interpreter (which reads them) and the seed writer (which writes them)
// cannot drift apart. Many arguments are a selector byte that picks a value
// from a table of interesting ones, followed by raw bytes only when the
// selector asks for a raw value: small mutations then stay meaningful.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/bits.h"

namespace levelscope::fuzz {

// Samples per host buffer. It is also the default block size, so a host that
// never sets one keeps its promise that a buffer holds a block of samples.
constexpr int32_t kCapacity = 1024;

// Reads the script front to back; past its end every read yields zero.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }

    void operator()(uint8_t& v) { v = pos_ < size_ ? data_[pos_++] : 0; }
    void operator()(uint16_t& v) { v = static_cast<uint16_t>(little(2)); }
    void operator()(uint32_t& v) { v = static_cast<uint32_t>(little(4)); }
    void operator()(uint64_t& v) { v = little(8); }

private:
    uint64_t little(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            uint8_t b;
            (*this)(b);
            v |= static_cast<uint64_t>(b) << (8 * i);
        }
        return v;
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Appends to a byte string; used to write the seed corpus.
class Writer {
public:
    std::vector<uint8_t> bytes;
    void operator()(uint8_t& v) { bytes.push_back(v); }
    void operator()(uint16_t& v) { put(v, 2); }
    void operator()(uint32_t& v) { put(v, 4); }
    void operator()(uint64_t& v) { put(v, 8); }

private:
    void put(uint64_t v, int count) {
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

enum class Op : uint8_t {
    Create,       // main() of either build, with or without a callback, into one of two slots
    Open,         // DispatchOp_Open, with the pin count the host will report
    Close,        // DispatchOp_Close
    SampleRate,   // DispatchOp_SetSampleRate
    BlockSize,    // DispatchOp_SetBlockSize
    Event,        // DispatchOp_AddEvent with any record
    StatusEvent,  // DispatchOp_AddEvent with a pin-status change a little ahead
    Process,      // one process call, valid or not, in any floating-point mode
    Play,         // a run of ordinary blocks at offset 0
    Fill,         // writes samples into one of the host's buffers
    Connect,      // writes buffer addresses into the audio pins' variables
    HostClock,    // moves the host's clock, forward or back
    Resume,       // DispatchOp_Resume
    Dispatch,     // any opcode with any arguments
    Count
};

// Selector tables. A selector byte picks entry (byte % (size + 1)); the one
// value past the end means "raw value follows".
template <size_t N>
constexpr bool isRaw(uint8_t selector, const int32_t (&)[N]) {
    return selector % (N + 1) == N;
}

// Huge pin counts cost the module a table of 65,536 pins per open, so they
// are a few entries among many small ones.
constexpr int32_t kPinCounts[] = {4, 0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 16, 31, 32, 33, 64, 100, -1, -4,
                                  INT32_MIN, 4, 4, 5, 6, 65536, 65537, INT32_MAX};
constexpr int32_t kBlockSizes[] = {1024, 1, 2, 16, 64, 256, 512, 0, -1, INT32_MIN, INT32_MAX, 4096, 1023};
constexpr int32_t kStatuses[] = {2, 0, 1, 3, 7, -1, INT32_MIN, INT32_MAX};
constexpr int32_t kValues[] = {0, 1, 2, 3, 4, -1, 65538, 65536, 32767, -32768, 0x7FFF0001, INT32_MIN};
constexpr int32_t kTypes[] = {0, 2, 3, 1, 4, -1, INT32_MIN};
constexpr int32_t kIndices[] = {0, 1, 2, 3, 4, -1, 5, 100, INT32_MIN, INT32_MAX};
constexpr int32_t kOpcodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, -1, 100, INT32_MIN};

// Rates and samples as bit patterns, so that NaN payloads, signed zeros and
// subnormals are exactly what they say.
constexpr int32_t kRateBits[] = {
    0x472C4400,                   // 44100
    0x473B8000,                   // 48000
    0x47BB8000,                   // 96000
    0x45FA0000,                   // 8000
    0x3F800000,                   // 1
    0x00000000,                   // 0: no smoothing
    static_cast<int32_t>(0x80000000u),  // -0: refused
    0x7FC00000,                   // NaN: refused
    static_cast<int32_t>(0xFFC00001u),  // -NaN with payload
    0x7F800000,                   // +inf: refused
    static_cast<int32_t>(0xFF800000u),  // -inf: refused
    0x00800000,                   // smallest normal
    0x00000001,                   // smallest subnormal
    0x7F7FFFFF,                   // largest float
    0x3F000000,                   // 0.5
    0x0DA24260,                   // 1e-30
    0x46AC4400,                   // 22050
    static_cast<int32_t>(0xC72C4400u),  // -44100: refused
};

constexpr int32_t kSampleBits[] = {
    0x00000000,                   // 0
    0x3F800000,                   // 1
    static_cast<int32_t>(0xBF800000u),  // -1
    0x3F000000,                   // 0.5
    0x3FC00000,                   // 1.5: above full scale
    0x3F3504F3,                   // 0.70710677
    0x3A83126F,                   // 0.001
    static_cast<int32_t>(0x80000000u),  // -0
    0x7FC00000,                   // quiet NaN
    static_cast<int32_t>(0xFFC12345u),  // negative NaN with payload
    0x7F800001,                   // signalling NaN
    0x7F800000,                   // +inf
    static_cast<int32_t>(0xFF800000u),  // -inf
    0x7F7FFFFF,                   // largest float: square overflows
    0x5F800000,                   // 2^64: square overflows
    0x1FFFFFFF,                   // just above sqrt of the smallest normal
    0x1F800000,                   // 2^-64: square is 2^-128, subnormal
    0x1A000000,                   // 2^-75: square underflows to zero
    0x00800000,                   // smallest normal
    0x00000001,                   // smallest subnormal
    0x007FFFFF,                   // largest subnormal
    0x20000000,                   // 2^-63: square 2^-126
    0x3DCCCCCD,                   // 0.1
    0x40400000,                   // 3
};

template <size_t N>
int32_t pick(uint8_t selector, uint32_t raw, const int32_t (&table)[N]) {
    const size_t i = selector % (N + 1);
    return i == N ? static_cast<int32_t>(raw) : table[i];
}

// A selector with a raw value behind it when the selector asks for one.
struct Choice {
    uint8_t selector = 0;
    uint32_t raw = 0;
};

template <class IO, size_t N>
void field(IO& io, Choice& c, const int32_t (&table)[N]) {
    io(c.selector);
    if (isRaw(c.selector, table)) io(c.raw);
}

struct CreateArgs {
    uint8_t slot = 0;
    uint8_t flags = 1;  // bit 0: pass a callback; bit 1: the baseline-kernel twin
};
template <class IO>
void fields(IO& io, CreateArgs& a) {
    io(a.slot);
    io(a.flags);
}

// An instance slot and a number chosen from Table (or given raw): the
// arguments of the actions that set one number.
template <const auto& Table>
struct SlotChoice {
    uint8_t slot = 0;
    Choice choice;
    int32_t value() const { return pick(choice.selector, choice.raw, Table); }
};
template <class IO, const auto& Table>
void fields(IO& io, SlotChoice<Table>& a) {
    io(a.slot);
    field(io, a.choice, Table);
}
using OpenArgs = SlotChoice<kPinCounts>;       // the pin count the host answers
using RateArgs = SlotChoice<kRateBits>;        // a sample rate, as a float's bits
using BlockSizeArgs = SlotChoice<kBlockSizes>;

struct SlotArgs {
    uint8_t slot = 0;
};
template <class IO>
void fields(IO& io, SlotArgs& a) {
    io(a.slot);
}

// Where an event's stamp lies: seen from the module's clock, anywhere, or
// within half a block either side of the clock's wrap.
enum class StampMode : uint8_t { Ahead, Now, Behind, Absolute, NearWrap, Count };

// A NearWrap stamp: the low bits of the argument as a distance from 2^32,
// -512 to 511, so that stamps fall on both sides of the wrap.
inline uint32_t nearWrapStamp(uint32_t raw) { return static_cast<uint32_t>(static_cast<int32_t>(raw % 1024) - 512); }

struct EventFields {
    uint8_t stampMode = 0;
    uint32_t stamp = 0;  // distance for Ahead and Behind, the stamp for Absolute
    Choice type;
    Choice value1;
    Choice value2;
    uint8_t pointerSelector = 0;  // a pin, as pinOf reads it; 16 and above: raw
    uint64_t pointerRaw = 0;
};
template <class IO>
void fields(IO& io, EventFields& e) {
    io(e.stampMode);
    if (e.stampMode % static_cast<uint8_t>(StampMode::Count) != static_cast<uint8_t>(StampMode::Now)) io(e.stamp);
    field(io, e.type, kTypes);
    field(io, e.value1, kStatuses);
    field(io, e.value2, kValues);
    io(e.pointerSelector);
    if (e.pointerSelector >= 16) io(e.pointerRaw);
}

struct EventArgs {
    uint8_t slot = 0;
    EventFields event;
};
template <class IO>
void fields(IO& io, EventArgs& a) {
    io(a.slot);
    fields(io, a.event);
}

// A pin index: below 8 that pin; 8 to 15 the pins around the end of the
// table the host reported (its pin count - 4 up to its pin count + 3), where
// the extra pins end and the table's bounds lie.
inline int64_t pinOf(uint8_t selector, int32_t hostPinCount) {
    if (selector < 8) return selector;
    return static_cast<int64_t>(hostPinCount) + (selector % 8) - 4;
}

struct StatusEventArgs {
    uint8_t slot = 0;
    uint8_t pin = 0;  // % 16, as pinOf reads it
    Choice status;
    Choice value;
    uint16_t ahead = 0;  // samples after the module's clock
};
template <class IO>
void fields(IO& io, StatusEventArgs& a) {
    io(a.slot);
    io(a.pin);
    field(io, a.status, kStatuses);
    field(io, a.value, kValues);
    io(a.ahead);
}

// How a process call's offset and frame count are made.
enum class Shape : uint8_t {
    Inside,           // a block within the buffers
    Empty,            // zero frames at any offset
    NegativeOffset,   // refused
    NegativeFrames,   // refused
    Overflowing,      // offset + frames past INT32_MAX: refused
    Unbounded,        // any values; played only while a buffer is missing
    Count
};

struct ProcessArgs {
    uint8_t slot = 0;
    uint8_t shape = 0;
    uint32_t offset = 0;
    uint32_t frames = 0;
    uint8_t mxcsr = 0;      // the host thread's floating-point mode
    uint8_t blockStart = 0; // % 4 as BlockStart reads it
    uint32_t blockStartRaw = 0;
};

// What the host answers when asked where its buffers start (HostOp_GetPinBlockStart).
enum class BlockStart : uint8_t {
    Truth,       // the clock of element 0
    OffALittle,  // moved by a signed byte
    Raw,         // any value
    Careless,    // 0 whatever the clock, with buffers of just the samples the call covers
    Count
};
inline BlockStart blockStartOf(uint8_t b) { return static_cast<BlockStart>(b % static_cast<uint8_t>(BlockStart::Count)); }
inline bool hasRawBlockStart(uint8_t b) {
    return blockStartOf(b) == BlockStart::OffALittle || blockStartOf(b) == BlockStart::Raw;
}
template <class IO>
void fields(IO& io, ProcessArgs& a) {
    io(a.slot);
    io(a.shape);
    io(a.offset);
    io(a.frames);
    io(a.mxcsr);
    io(a.blockStart);
    if (hasRawBlockStart(a.blockStart)) io(a.blockStartRaw);
}

struct PlayArgs {
    uint8_t slot = 0;
    uint8_t blocks = 0;   // 1 to 8
    uint16_t frames = 0;  // 1 to kCapacity each
};
template <class IO>
void fields(IO& io, PlayArgs& a) {
    io(a.slot);
    io(a.blocks);
    io(a.frames);
}

enum class FillMode : uint8_t { Constant, Palette, Raw, Noise, Count };

struct FillArgs {
    uint8_t buffer = 0;
    uint16_t start = 0;
    uint16_t count = 0;
    uint8_t mode = 0;
    Choice value;                 // Constant: the value; Noise: the amplitude
    uint32_t seed = 0;            // Noise
    std::vector<uint8_t> palette; // Palette: one selector per sample
    std::vector<uint32_t> raw;    // Raw: one sample's bits each, at most 32
};
constexpr size_t kRawFillLimit = 32;
inline size_t fillLength(const FillArgs& a) {
    const size_t start = a.start % kCapacity;
    const size_t room = kCapacity - start;
    size_t n = 1 + a.count % room;
    const auto mode = static_cast<FillMode>(a.mode % static_cast<uint8_t>(FillMode::Count));
    if (mode == FillMode::Raw || mode == FillMode::Palette) n = n < kRawFillLimit ? n : kRawFillLimit;
    return n;
}
template <class IO>
void fields(IO& io, FillArgs& a) {
    io(a.buffer);
    io(a.start);
    io(a.count);
    io(a.mode);
    const size_t n = fillLength(a);
    switch (static_cast<FillMode>(a.mode % static_cast<uint8_t>(FillMode::Count))) {
        case FillMode::Constant:
            field(io, a.value, kSampleBits);
            break;
        case FillMode::Palette:
            a.palette.resize(n);
            for (uint8_t& s : a.palette) io(s);
            break;
        case FillMode::Raw:
            a.raw.resize(n);
            for (uint32_t& r : a.raw) io(r);
            break;
        default:
            field(io, a.value, kSampleBits);
            io(a.seed);
            break;
    }
}

struct ConnectArgs {
    uint8_t slot = 0;
    uint8_t input = 0;   // a view, as viewOf reads it
    uint8_t output = 0;  // likewise
};

// A view byte: its low seven bits % 3 pick no buffer, buffer A or buffer B;
// bit 7 starts the view 1 to 8 samples into the buffer.
struct ViewChoice {
    int buffer;  // 0 none, 1 A, 2 B
    int shift;
};
inline ViewChoice viewOf(uint8_t b) {
    ViewChoice v{(b & 0x7F) % 3, 0};
    if (v.buffer != 0 && (b & 0x80) != 0) v.shift = 1 + (b >> 2) % 8;
    return v;
}
template <class IO>
void fields(IO& io, ConnectArgs& a) {
    io(a.slot);
    io(a.input);
    io(a.output);
}

// NearWrap sets the clock 1 to 8192 samples before 2^32 (amount % 8192 + 1),
// where the next blocks and the stamps relative to the clock straddle it.
enum class ClockMode : uint8_t { Forward, Back, Absolute, ToModule, NearWrap, Count };
inline uint32_t nearWrapClock(uint32_t amount) { return 0u - (amount % (8 * kCapacity) + 1); }
struct HostClockArgs {
    uint8_t mode = 0;
    uint32_t amount = 0;
};
template <class IO>
void fields(IO& io, HostClockArgs& a) {
    io(a.mode);
    if (a.mode % static_cast<uint8_t>(ClockMode::Count) != static_cast<uint8_t>(ClockMode::ToModule)) io(a.amount);
}

struct DispatchArgs {
    uint8_t slot = 0;
    Choice opcode;
    Choice index;
    Choice value;
    Choice opt;
    uint8_t pointer = 0;  // bit 0: pass a record; other bits: how it is prefilled
    EventFields event;    // the record for DispatchOp_AddEvent
};
template <class IO>
void fields(IO& io, DispatchArgs& a) {
    io(a.slot);
    field(io, a.opcode, kOpcodes);
    field(io, a.index, kIndices);
    field(io, a.value, kValues);
    field(io, a.opt, kRateBits);
    io(a.pointer);
    if (pick(a.opcode.selector, a.opcode.raw, kOpcodes) == 7 && (a.pointer & 1) != 0) fields(io, a.event);
}

}  // namespace levelscope::fuzz
