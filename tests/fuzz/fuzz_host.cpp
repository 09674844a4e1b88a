// A hostile host, driven by libFuzzer: each input is a script of host
// operations (script.h) played against the built module through `main` and
// the record it returns, the only way a host can reach it.
//
// Beyond what AddressSanitizer and UndefinedBehaviorSanitizer catch, every
// step is checked against the model (meter_model.h): the dispatcher's
// answers, the host calls in their order, every bit of both audio buffers and
// their guard zones, the selector and buffer variables, the idle answer, the
// record's bytes, the host's floating-point mode, and the range of every
// output sample. The first difference aborts with a description, which
// libFuzzer reports as a crash and saves the input that led to it.
#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "levelscope/module_abi.h"
#include "meter_model.h"
#include "script.h"
#include "support/mxcsr.h"

namespace levelscope::fuzz {
namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
    std::fprintf(stderr, "\n*** levelscope fuzz check failed: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::abort();
}

// LEVELSCOPE_FUZZ_TRACE=1 prints every host action, to read a finding by.
bool tracing = false;
#define TRACE(...)                                   \
    do {                                             \
        if (tracing) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

#define CHECK(cond, ...)                   \
    do {                                   \
        if (!(cond)) fail(__VA_ARGS__);    \
    } while (0)

// ---- the host's floating-point mode ----------------------------------------

#if defined(__SSE2__)
constexpr uint32_t kDefaultMxcsr = mxcsr::kDefault;
// What a host's audio thread may run in: flush-to-zero and
// denormals-are-zero, each rounding mode, sticky flags already set, and
// every exception unmasked (any arithmetic before the module restores the
// default mode would trap).
constexpr uint32_t kHostModes[] = {
    mxcsr::kDefault,
    mxcsr::kDefault | mxcsr::kFlushToZero | mxcsr::kDenormalsAreZero,
    mxcsr::kDefault | mxcsr::kRoundTowardZero,
    mxcsr::kDefault | mxcsr::kRoundDown,
    mxcsr::kDefault | mxcsr::kRoundUp,
    mxcsr::kDefault | mxcsr::kExceptionFlags,
    0,
    mxcsr::kDefault | mxcsr::kRoundTowardZero | mxcsr::kFlushToZero | mxcsr::kDenormalsAreZero,
};
uint32_t currentMode() { return mxcsr::get(); }
void setMode(uint32_t mode) { mxcsr::set(mode); }
bool inDefaultMode() { return (mxcsr::get() & ~mxcsr::kExceptionFlags) == kDefaultMxcsr; }
#else
constexpr uint32_t kDefaultMxcsr = 0;
constexpr uint32_t kHostModes[] = {0};
uint32_t currentMode() { return 0; }
void setMode(uint32_t) {}
bool inDefaultMode() { return true; }
#endif

// ---- what the module declares ----------------------------------------------

struct PinRow {
    const char* name;
    int32_t direction;
    int32_t dataType;
    const char* defaultValue;  // null: not written
    const char* listItems;     // null: not written
};
constexpr PinRow kPinRows[] = {
    {"Input", PinDirection_In, PinDataType_Audio, "0", nullptr},
    {"Ballistics", PinDirection_In, PinDataType_List, "VU", "VU,PPM,Peak,Headroom"},
    {"Output Type", PinDirection_In, PinDataType_List, "dB", "dB,linear"},
    {"Output", PinDirection_Out, PinDataType_Audio, nullptr, nullptr},
};
constexpr int32_t kPins = 4;

const char kHostText[] = "(host's own text)";

// ---- buffers of a careless host ----------------------------------------------

// Where a careless host's buffers go: a few read-write pages with 16 GiB of
// address space on either side that nothing may touch. A buffer is placed to
// end exactly where the space after begins, so any element a 32-bit index
// can name past its end, and any a negative 32-bit index names before the
// pages, faults: AddressSanitizer reports the stray read with its stack
// instead of it landing quietly in other memory. The space is reserved, not
// backed, once per process.
class GuardedArena {
public:
    static constexpr size_t kUsable = 2 * 4096;  // more than a buffer and its guard samples
    static constexpr size_t kSpace = size_t{16} << 30;

    GuardedArena() {
        void* all = mmap(nullptr, kSpace + kUsable + kSpace, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (all == MAP_FAILED) {
            std::perror("reserving the careless host's guarded buffers");
            std::abort();
        }
        usable_ = static_cast<float*>(static_cast<void*>(static_cast<char*>(all) + kSpace));
        if (mprotect(usable_, kUsable, PROT_READ | PROT_WRITE) != 0) {
            std::perror("opening the careless host's guarded buffers");
            std::abort();
        }
    }
    // count floats ending where the inaccessible space begins; the rest of
    // the pages before them holds guard samples.
    float* place(size_t count) {
        const size_t floats = kUsable / sizeof(float);
        const float guard = floatFromBits(kGuardBits);
        for (size_t i = 0; i < floats; ++i) usable_[i] = guard;
        return usable_ + floats - count;
    }
    // Whether the guard samples before the last place(count) are untouched.
    bool intactBefore(size_t count) const {
        const size_t floats = kUsable / sizeof(float);
        for (size_t i = 0; i + count < floats; ++i)
            if (bitsOf(usable_[i]) != kGuardBits) return false;
        return true;
    }

private:
    float* usable_ = nullptr;
};

GuardedArena& arenaFor(BufferId id) {
    static GuardedArena a, b;
    return id == BufferId::B ? b : a;
}

// ---- the host --------------------------------------------------------------

// The module as built, and its twin on the baseline kernel.
ModuleMainEntry moduleMains[2] = {nullptr, nullptr};

struct Slot {
    ModuleStruct* record = nullptr;
    std::unique_ptr<InstanceModel> model;
    unsigned char recordBytes[sizeof(ModuleStruct)];
    void* variables[kPins] = {};
    int32_t pinCountAnswer = 4;
};

class Host;
Host* activeHost = nullptr;

int32_t hostCallback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);

class Host {
public:
    Slot slots[2];
    BufferPool real;    // the buffers the module reads and writes
    BufferPool shadow;  // the same buffers as the model says they must be
    uint32_t clock = 0;

    // The call in progress.
    Expectation expect;
    std::vector<HostCallRecord> received;
    size_t blockStartsGiven = 0;
    bool inProcess = false;
    int32_t junkAnswer = 0x5EED;
    bool largeTableOpened = false;

    Event decoy{};  // what every event's link points at; never read or written

    Host() {
        decoy = Event{0xDEC0DEu, 2, 11, 22, reinterpret_cast<void*>(uintptr_t{0x33}), nullptr};
        activeHost = this;
    }
    ~Host() {
        for (int slot = 0; slot < 2; ++slot)
            if (slots[slot].record != nullptr) dispatch(slot, DispatchOp_Close, 0, 0, 0.0f, Record::None);
        activeHost = nullptr;
    }

    int32_t answer(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
        received.push_back({module, {opcode, index, value, reinterpret_cast<uintptr_t>(pointer), opt}});
        TRACE("    host called: opcode %d, index %d, value %d, pointer %#llx\n", opcode, index, value,
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
        // Block processing promises the default floating-point mode, and the
        // host's callbacks run inside it.
        if (inProcess) CHECK(inDefaultMode(), "host called back (opcode %d) outside the default floating-point mode", opcode);
        switch (opcode) {
            case HostOp_GetSampleClock:
                return static_cast<int32_t>(expect.clockAnswer);
            case HostOp_GetPinCount:
                return expect.pinCountAnswer;
            case HostOp_GetPinBlockStart:
                CHECK(blockStartsGiven < expect.blockStartAnswers.size(),
                      "block-start query (pin %d) the model does not make", index);
                return static_cast<int32_t>(expect.blockStartAnswers[blockStartsGiven++]);
            default:
                return expect.otherAnswer;
        }
    }

    // What the pointer argument of a dispatcher call is.
    enum class Record { None, PinProperties, ModuleProperties, Event, Scratch };

    // One dispatcher call, checked: answer, host calls, and what it did to
    // the record passed in. Returns the module's answer.
    int32_t dispatch(int slot, int32_t opcode, int32_t index, int32_t value, float opt, Record kind,
                     uint8_t prefill = 0, const Event* eventIn = nullptr) {
        Slot& s = slots[slot];
        if (kind == Record::Event)
            TRACE("slot %d: dispatch 7, event {stamp %u, type %d, value1 %d, value2 %d, pointer %#llx} (clock %u)\n",
                  slot, eventIn->timeStamp, eventIn->type, eventIn->value1, eventIn->value2,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(eventIn->pointer)), s.model->clock);
        else
            TRACE("slot %d: dispatch %d, index %d, value %d, opt %g, %s\n", slot, opcode, index, value,
                  static_cast<double>(opt), kind == Record::None ? "null" : "a record");
        PinProperties pinRecord{};
        ModuleProperties moduleRecord{};
        Event eventRecord{};
        unsigned char scratch[64];
        void* pointer = nullptr;
        switch (kind) {
            case Record::None:
                break;
            case Record::PinProperties:
                prefillPin(pinRecord, prefill);
                pointer = &pinRecord;
                break;
            case Record::ModuleProperties:
                moduleRecord = prefill & 2 ? ModuleProperties{nullptr, nullptr, nullptr}
                                           : ModuleProperties{kHostText, kHostText, kHostText};
                pointer = &moduleRecord;
                break;
            case Record::Event:
                eventRecord = *eventIn;
                pointer = &eventRecord;
                break;
            case Record::Scratch:
                std::memset(scratch, 0xA5, sizeof scratch);
                pointer = scratch;
                break;
        }
        const PinProperties pinBefore = pinRecord;
        const bool withRecord = kind != Record::None;

        begin(s);
        const int32_t expected =
            s.model->dispatch(opcode, index, value, opt, withRecord, kind == Record::Event ? &eventRecord : nullptr,
                              expect);
        ModuleStruct* record = s.record;
        const int32_t got = record->dispatcher(record, opcode, index, value, pointer, opt);
        CHECK(got == expected, "dispatcher opcode %d (index %d, value %d, opt bits %08x, %s) answered %d, not %d",
              opcode, index, value, bitsOf(opt), withRecord ? "a record" : "null", got, expected);
        compareCalls("a dispatcher call", opcode);

        switch (kind) {
            case Record::PinProperties:
                checkPinRecord(s, index, pinBefore, pinRecord, got);
                break;
            case Record::ModuleProperties:
                checkModuleRecord(moduleRecord);
                break;
            case Record::Event:
                CHECK(std::memcmp(&eventRecord, eventIn, sizeof eventRecord) == 0, "the host's event record was changed");
                break;
            case Record::Scratch:
                for (unsigned char b : scratch) CHECK(b == 0xA5, "opcode %d wrote through a pointer it takes no record by", opcode);
                break;
            case Record::None:
                break;
        }
        if (static_cast<uint32_t>(opcode) == DispatchOp_Close) {
            s.record = nullptr;
            s.model.reset();
        }
        return got;
    }

    // careless: the block-start query is answered 0, and the buffers handed
    // in hold just the samples the call covers (offset + frames of them,
    // which must lie within the buffers).
    void process(int slot, int32_t offset, int32_t frames, uint32_t mode, uint32_t blockStartShift,
                 bool careless = false) {
        Slot& s = slots[slot];
        InstanceModel& model = *s.model;
        TRACE("slot %d: process(%d, %d) at clock %u, host mode %04x, block-start %s %d\n", slot, offset, frames,
              model.clock, mode, careless ? "careless" : "shift", static_cast<int32_t>(blockStartShift));
        const bool accepted = InstanceModel::accepts(offset, frames);
        const bool metered = accepted && frames > 0 && model.input.connected() && model.output.connected();

        begin(s);
        // An honest host answers the clock of element 0 of its buffers.
        expect.blockStartBase = model.clock - static_cast<uint32_t>(offset);
        expect.blockStartShift = blockStartShift;
        expect.careless = careless;
        written.clear();
        model.process(offset, frames, expect, shadow, written);

        const BufferPool before = real;
        if (careless) moveToGuardedBuffers(s, static_cast<size_t>(offset) + static_cast<size_t>(frames));
        ModuleStruct* record = s.record;
        inProcess = true;
        setMode(mode);
        record->process(record, offset, frames);
        const uint32_t after = currentMode();
        setMode(kDefaultMxcsr);
        inProcess = false;
        if (careless) moveBackFromGuardedBuffers(s);
        CHECK(after == mode, "process(%d, %d) left the floating-point mode %04x, the host had %04x", offset, frames,
              after, mode);
        compareCalls("process", offset, frames);

        // Nothing outside the block may change, whatever the model says.
        for (BufferId id : {BufferId::A, BufferId::B}) {
            if (std::memcmp(before.samples[id == BufferId::B], real.samples[id == BufferId::B],
                            sizeof real.samples[0]) == 0)
                continue;
            const int which = id == BufferId::B;
            for (int32_t i = -kGuard; i < kCapacity + kGuard; ++i) {
                const int32_t from = model.output.shift + offset;
                const bool inBlock = metered && id == model.output.buffer && i >= from && i - from < frames;
                if (inBlock) continue;
                const uint32_t was = bitsOf(before.samples[which][kGuard + i]);
                const uint32_t now = bitsOf(real.samples[which][kGuard + i]);
                CHECK(was == now, "process(%d, %d) wrote sample %d of buffer %c outside its block (%08x -> %08x)",
                      offset, frames, i, "AB"[which], was, now);
            }
        }
        // Each output sample within its form's range, and never NaN: the
        // meter holds its level through bad input instead of passing it on.
        for (const WrittenSample& w : written) {
            const float y = real.data(w.buffer)[w.index];
            CHECK(!std::isnan(y), "output sample %d is NaN", w.index);
            bool inRange = false;
            switch (w.form) {
                case Form::Amplitude:
                case Form::HeadroomAmplitude:
                    inRange = y >= 0.0f && y <= 1.0f;
                    break;
                case Form::Level:
                    inRange = y == -1000.0f || (y >= -75.0f && y <= 1.0f);
                    break;
                case Form::HeadroomLevel:
                    inRange = y == -1000.0f || (y >= -15.0f && y <= 1.0f);
                    break;
            }
            CHECK(inRange, "output sample %d (%.9g) outside the range of form %d", w.index, static_cast<double>(y),
                  static_cast<int>(w.form));
        }
        comparePools("a process call");
        if (accepted) clock += static_cast<uint32_t>(frames);
    }

    void create(int slot, bool withCallback, int library) {
        TRACE("slot %d: main(%s) of %s\n", slot, withCallback ? "callback" : "null",
              library == 0 ? "the module" : "the baseline twin");
        if (slots[slot].record != nullptr) dispatch(slot, DispatchOp_Close, 0, 0, 0.0f, Record::None);
        Slot& s = slots[slot];
        ModuleStruct* record = moduleMains[library](withCallback ? &hostCallback : nullptr);
        CHECK(record != nullptr, "main returned null");
        checkFreshRecord(*record);
        for (const Slot& other : slots) CHECK(other.record != record, "main handed out a live record again");
        s.record = record;
        s.model = std::make_unique<InstanceModel>(withCallback);
        s.pinCountAnswer = 4;
        std::memcpy(s.recordBytes, record, sizeof s.recordBytes);
        for (void*& v : s.variables) v = nullptr;
        // A host learns where to write its buffer addresses from the pin
        // properties; the first answers fix the variables for good.
        for (int32_t pin = 0; pin < kPins; ++pin)
            dispatch(slot, DispatchOp_GetPinProperties, pin, 0, 0.0f, Record::PinProperties, 2);
        for (int32_t a = 0; a < kPins; ++a)
            for (int32_t b = a + 1; b < kPins; ++b)
                CHECK(s.variables[a] != s.variables[b], "pins %d and %d share a variable", a, b);
        checkVariables(s);
    }

    void connect(int slot, View input, View output) {
        TRACE("slot %d: input buffer %c+%d, output buffer %c+%d\n", slot, "-AB"[static_cast<int>(input.buffer)],
              input.shift, "-AB"[static_cast<int>(output.buffer)], output.shift);
        Slot& s = slots[slot];
        float* in = real.data(input);
        float* out = real.data(output);
        std::memcpy(s.variables[0], &in, sizeof in);
        std::memcpy(s.variables[3], &out, sizeof out);
        s.model->input = input;
        s.model->output = output;
    }

    void fill(BufferId id, int32_t start, const std::vector<uint32_t>& bits) {
        TRACE("buffer %c: %zu samples from %d, first %08x\n", "-AB"[static_cast<int>(id)], bits.size(), start,
              bits.empty() ? 0u : bits[0]);
        for (size_t i = 0; i < bits.size(); ++i) {
            const float v = floatFromBits(bits[i]);
            std::memcpy(&real.data(id)[start + static_cast<int32_t>(i)], &v, sizeof v);
            std::memcpy(&shadow.data(id)[start + static_cast<int32_t>(i)], &v, sizeof v);
        }
    }

    // Checks that hold between any two steps.
    void checkQuiet() {
        for (int slot = 0; slot < 2; ++slot) {
            Slot& s = slots[slot];
            if (s.record == nullptr) continue;
            CHECK(std::memcmp(s.recordBytes, s.record, sizeof s.recordBytes) == 0,
                  "the record of slot %d changed after creation", slot);
            checkVariables(s);
            const bool wasTracing = tracing;
            tracing = false;  // the idle check after every step would drown the trace
            dispatch(slot, DispatchOp_IsIdle, 0, 0, 0.0f, Record::None);
            tracing = wasTracing;
        }
        CHECK(decoy.timeStamp == 0xDEC0DEu && decoy.type == 2 && decoy.value1 == 11 && decoy.value2 == 22 &&
                  decoy.pointer == reinterpret_cast<void*>(uintptr_t{0x33}) && decoy.next == nullptr,
              "an event link was followed and written");
        comparePools("the step");
    }

private:
    std::vector<WrittenSample> written;

    // For a careless call: each buffer a connected view uses, copied into
    // its guarded arena, just the samples the views reach in the call.
    struct Moved {
        BufferId id = BufferId::None;
        int32_t first = 0;  // the buffer's element at the start of the copy
        int32_t count = 0;
        float* at = nullptr;
    };
    Moved moved[2];

    void moveToGuardedBuffers(Slot& s, size_t span) {
        const View views[2] = {s.model->input, s.model->output};
        for (BufferId id : {BufferId::A, BufferId::B}) {
            Moved& m = moved[id == BufferId::B];
            m = Moved{};
            int32_t first = kCapacity, end = 0;
            for (const View& v : views) {
                if (v.buffer != id) continue;
                first = std::min(first, v.shift);
                end = std::max(end, v.shift + static_cast<int32_t>(span));
            }
            if (end == 0) continue;
            CHECK(end <= kCapacity, "a careless call of %zu samples beyond the buffers", span);
            m = Moved{id, first, end - first, arenaFor(id).place(static_cast<size_t>(end - first))};
            std::memcpy(m.at, real.data(id) + first, static_cast<size_t>(m.count) * sizeof(float));
        }
        for (int pin : {0, 3}) {
            const View& v = pin == 0 ? s.model->input : s.model->output;
            float* address = nullptr;
            if (v.connected()) address = moved[v.buffer == BufferId::B].at + (v.shift - moved[v.buffer == BufferId::B].first);
            std::memcpy(s.variables[pin], &address, sizeof address);
        }
    }

    void moveBackFromGuardedBuffers(Slot& s) {
        for (const Moved& m : moved) {
            if (m.id == BufferId::None) continue;
            CHECK(arenaFor(m.id).intactBefore(static_cast<size_t>(m.count)),
                  "a careless call wrote before the samples of buffer %c it was given", "-AB"[static_cast<int>(m.id)]);
            std::memcpy(real.data(m.id) + m.first, m.at, static_cast<size_t>(m.count) * sizeof(float));
        }
        float* in = real.data(s.model->input);
        float* out = real.data(s.model->output);
        std::memcpy(s.variables[0], &in, sizeof in);
        std::memcpy(s.variables[3], &out, sizeof out);
    }

    void begin(const Slot& s) {
        expect.reset();
        expect.record = s.record;
        expect.callback = s.model->callback;
        expect.clockAnswer = clock;
        expect.pinCountAnswer = s.pinCountAnswer;
        expect.otherAnswer = junkAnswer;
        expect.blockStartBase = 0;
        expect.blockStartShift = 0;
        received.clear();
        blockStartsGiven = 0;
    }

    static std::string describe(const HostCallRecord& c) {
        char text[160];
        std::snprintf(text, sizeof text, "{record %p, opcode %d, index %d, value %d, pointer %#llx, opt bits %08x}",
                      static_cast<const void*>(c.record), c.call.opcode, c.call.index, c.call.value,
                      static_cast<unsigned long long>(c.call.pointer), bitsOf(c.call.opt));
        return text;
    }

    void compareCalls(const char* during, int32_t a, int32_t b = 0) {
        const auto& want = expect.calls;
        for (size_t i = 0; i < want.size() || i < received.size(); ++i) {
            if (i < want.size() && i < received.size() && want[i] == received[i]) continue;
            const std::string w = i < want.size() ? describe(want[i]) : "no call";
            const std::string r = i < received.size() ? describe(received[i]) : "no call";
            fail("host call %zu during %s (%d, %d): expected %s, received %s (%zu expected, %zu received)", i, during,
                 a, b, w.c_str(), r.c_str(), want.size(), received.size());
        }
    }

    void comparePools(const char* during) {
        if (std::memcmp(&real, &shadow, sizeof real) == 0) {
            for (int b = 0; b < 2; ++b)
                for (int32_t i = 0; i < kGuard; ++i)
                    CHECK(bitsOf(real.samples[b][i]) == kGuardBits &&
                              bitsOf(real.samples[b][kGuard + kCapacity + i]) == kGuardBits,
                          "a guard sample of buffer %c written", "AB"[b]);
            return;
        }
        for (int b = 0; b < 2; ++b) {
            for (int32_t i = 0; i < kGuard + kCapacity + kGuard; ++i) {
                const uint32_t got = bitsOf(real.samples[b][i]);
                const uint32_t want = bitsOf(shadow.samples[b][i]);
                CHECK(got == want, "after %s sample %d of buffer %c is %08x (%.9g), the model says %08x (%.9g)",
                      during, i - kGuard, "AB"[b], got, static_cast<double>(real.samples[b][i]), want,
                      static_cast<double>(shadow.samples[b][i]));
                if (i < kGuard || i >= kGuard + kCapacity) CHECK(got == kGuardBits, "guard sample %d of buffer %c written", i - kGuard, "AB"[b]);
            }
        }
    }

    void checkVariables(const Slot& s) {
        float* in = nullptr;
        float* out = nullptr;
        int16_t ballistics = 0;
        int16_t outputType = 0;
        std::memcpy(&in, s.variables[0], sizeof in);
        std::memcpy(&out, s.variables[3], sizeof out);
        std::memcpy(&ballistics, s.variables[1], sizeof ballistics);
        std::memcpy(&outputType, s.variables[2], sizeof outputType);
        CHECK(in == real.data(s.model->input) && out == real.data(s.model->output),
              "the module changed a buffer address the host wrote");
        CHECK(ballistics == s.model->ballistics, "Ballistics selector %d, the model says %d", ballistics,
              s.model->ballistics);
        CHECK(outputType == s.model->outputType, "Output Type selector %d, the model says %d", outputType,
              s.model->outputType);
    }

    static void checkFreshRecord(const ModuleStruct& r) {
        CHECK(r.magic == LEVELSCOPE_MODULE_MAGIC, "magic %08x", static_cast<unsigned>(r.magic));
        CHECK(r.one == 1, "the field at 0x28 is %d", r.one);
        CHECK(r.dispatcher != nullptr && r.process != nullptr && r.object != nullptr, "a record field is null");
        for (uint8_t b : r.reserved0) CHECK(b == 0, "reserved bytes not zero");
        for (uint8_t b : r.reserved1) CHECK(b == 0, "reserved bytes not zero");
        for (uint8_t b : r.reserved2) CHECK(b == 0, "reserved bytes not zero");
    }

    static void prefillPin(PinProperties& p, uint8_t prefill) {
        if (prefill & 2) {
            std::memset(&p, 0, sizeof p);
        } else {
            p.variable = const_cast<char*>(kHostText);
            p.direction = 77;
            p.dataType = 77;
            p.name = kHostText;
            p.defaultValue = kHostText;
            p.listItems = kHostText;
            std::memset(p.reserved, 0x5A, sizeof p.reserved);
        }
    }

    static bool same(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

    void checkPinRecord(Slot& s, int32_t index, const PinProperties& before, const PinProperties& after, int32_t answer) {
        if (answer == 0) {
            CHECK(std::memcmp(&before, &after, sizeof before) == 0, "pin query %d answered 0 but wrote the record", index);
            return;
        }
        const PinRow& row = kPinRows[index];
        CHECK(after.direction == row.direction && after.dataType == row.dataType && same(after.name, row.name),
              "pin %d declared as %d/%d", index, after.direction, after.dataType);
        CHECK(row.defaultValue ? same(after.defaultValue, row.defaultValue) : after.defaultValue == before.defaultValue,
              "pin %d default value", index);
        CHECK(row.listItems ? same(after.listItems, row.listItems) : after.listItems == before.listItems,
              "pin %d list items", index);
        CHECK(std::memcmp(before.reserved, after.reserved, sizeof before.reserved) == 0, "pin %d reserved bytes written",
              index);
        CHECK(after.variable != nullptr, "pin %d has no variable", index);
        if (s.variables[index] == nullptr) s.variables[index] = after.variable;
        CHECK(after.variable == s.variables[index], "pin %d moved its variable", index);
    }

    static void checkModuleRecord(const ModuleProperties& m) {
        CHECK(same(m.name, "Levelscope"), "module name");
        CHECK(same(m.description, "Levelscope settable to VU,PPM,Peak,Headroom(Peak)"), "module description");
        const char* prefix = "Choose meter type.\n";
        CHECK(m.about != nullptr && std::strncmp(m.about, prefix, std::strlen(prefix)) == 0 &&
                  std::strlen(m.about) > std::strlen(prefix),
              "about text");
    }
};

int32_t hostCallback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    CHECK(activeHost != nullptr, "callback with no host session");
    return activeHost->answer(module, opcode, index, value, pointer, opt);
}

// ---- reading the script into host actions -----------------------------------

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

template <class Args>
Args read(Reader& r) {
    Args a;
    fields(r, a);
    return a;
}

constexpr int kMostSteps = 512;
constexpr int32_t kLargePinCount = 4096;

void play(const uint8_t* data, size_t size) {
    Host host;
    Reader r(data, size);
    for (int step = 0; step < kMostSteps && !r.done(); ++step) {
        uint8_t opByte;
        r(opByte);
        const auto op = static_cast<Op>(opByte % static_cast<uint8_t>(Op::Count));
        switch (op) {
            case Op::Create: {
                const auto a = read<CreateArgs>(r);
                host.create(a.slot & 1, (a.flags & 1) != 0, (a.flags >> 1) & 1);
                break;
            }
            case Op::Open: {
                const auto a = read<OpenArgs>(r);
                Slot& s = host.slots[a.slot & 1];
                if (s.record == nullptr) break;
                int32_t count = a.value();
                // A table of tens of thousands of pins costs the module a
                // millisecond; one per script covers it without slowing the
                // search down tenfold.
                if (count > kLargePinCount) {
                    if (host.largeTableOpened) count %= kLargePinCount + 1;
                    host.largeTableOpened = true;
                }
                s.pinCountAnswer = count;
                host.dispatch(a.slot & 1, DispatchOp_Open, 0, 0, 0.0f, Host::Record::None);
                break;
            }
            case Op::Close: {
                const auto a = read<SlotArgs>(r);
                if (host.slots[a.slot & 1].record != nullptr)
                    host.dispatch(a.slot & 1, DispatchOp_Close, 0, 0, 0.0f, Host::Record::None);
                break;
            }
            case Op::SampleRate: {
                const auto a = read<RateArgs>(r);
                if (host.slots[a.slot & 1].record == nullptr) break;
                const float rate = floatFromBits(static_cast<uint32_t>(a.value()));
                host.dispatch(a.slot & 1, DispatchOp_SetSampleRate, 0, 0, rate, Host::Record::None);
                break;
            }
            case Op::BlockSize: {
                const auto a = read<BlockSizeArgs>(r);
                const Slot& s = host.slots[a.slot & 1];
                if (s.record == nullptr) break;
                const int32_t size = a.value();
                host.dispatch(a.slot & 1, DispatchOp_SetBlockSize, 0, size, 0.0f, Host::Record::None);
                break;
            }
            case Op::Event: {
                const auto a = read<EventArgs>(r);
                const Slot& s = host.slots[a.slot & 1];
                if (s.record == nullptr) break;
                Event e = makeEvent(a.event, s.model->clock, s.pinCountAnswer);
                e.next = &host.decoy;
                host.dispatch(a.slot & 1, DispatchOp_AddEvent, 0, 0, 0.0f, Host::Record::Event, 0, &e);
                break;
            }
            case Op::StatusEvent: {
                const auto a = read<StatusEventArgs>(r);
                const Slot& s = host.slots[a.slot & 1];
                if (s.record == nullptr) break;
                const Event e{s.model->clock + a.ahead,
                              EventType_PinStatusChange,
                              pick(a.status.selector, a.status.raw, kStatuses),
                              pick(a.value.selector, a.value.raw, kValues),
                              pinPointer(pinOf(a.pin % 16, s.pinCountAnswer)),
                              &host.decoy};
                host.dispatch(a.slot & 1, DispatchOp_AddEvent, 0, 0, 0.0f, Host::Record::Event, 0, &e);
                break;
            }
            case Op::Process: {
                const auto a = read<ProcessArgs>(r);
                const Slot& s = host.slots[a.slot & 1];
                if (s.record == nullptr) break;
                auto shape = static_cast<Shape>(a.shape % static_cast<uint8_t>(Shape::Count));
                const bool unconnected = !s.model->input.connected() || !s.model->output.connected();
                const int32_t room = roomOf(*s.model);
                // A call beyond the buffers is only made while one is
                // missing, and, with the output there, only to a module that
                // can ask where the buffers start: it reads the output's
                // sample at the clock when the call covers it.
                if (shape == Shape::Unbounded && (!unconnected || (!s.model->callback && s.model->output.connected())))
                    shape = Shape::Inside;
                int32_t offset = 0;
                int32_t frames = 0;
                switch (shape) {
                    case Shape::Inside:
                        offset = static_cast<int32_t>(a.offset % static_cast<uint32_t>(room + 1));
                        frames = static_cast<int32_t>(a.frames % static_cast<uint32_t>(room - offset + 1));
                        break;
                    case Shape::Empty:
                        offset = static_cast<int32_t>(a.offset & 0x7FFFFFFFu);
                        break;
                    case Shape::NegativeOffset:
                        offset = static_cast<int32_t>(a.offset | 0x80000000u);
                        frames = static_cast<int32_t>(a.frames % (kCapacity + 1));
                        break;
                    case Shape::NegativeFrames:
                        offset = static_cast<int32_t>(a.offset % (kCapacity + 1));
                        frames = static_cast<int32_t>(a.frames | 0x80000000u);
                        break;
                    case Shape::Overflowing:
                        offset = static_cast<int32_t>((a.offset & 0x7FFFFFFFu) | 1u);
                        frames = INT32_MAX - offset + 1 + static_cast<int32_t>(a.frames % static_cast<uint32_t>(offset));
                        break;
                    default:
                        offset = static_cast<int32_t>(a.offset);
                        frames = static_cast<int32_t>(a.frames);
                        break;
                }
                uint32_t shift = 0;
                const BlockStart answer = blockStartOf(a.blockStart);
                if (answer == BlockStart::OffALittle)
                    shift = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(a.blockStartRaw)));
                if (answer == BlockStart::Raw) shift = a.blockStartRaw;
                // A careless host's buffers are just what the call covers,
                // which needs a call within them.
                const bool careless = answer == BlockStart::Careless && (shape == Shape::Inside || shape == Shape::Empty) &&
                                      static_cast<int64_t>(offset) + frames <= room;
                const uint32_t mode = kHostModes[a.mxcsr % (sizeof kHostModes / sizeof kHostModes[0])];
                host.process(a.slot & 1, offset, frames, mode, shift, careless);
                break;
            }
            case Op::Play: {
                const auto a = read<PlayArgs>(r);
                if (host.slots[a.slot & 1].record == nullptr) break;
                const int blocks = 1 + a.blocks % 8;
                const int32_t frames = 1 + a.frames % roomOf(*host.slots[a.slot & 1].model);
                for (int b = 0; b < blocks; ++b) host.process(a.slot & 1, 0, frames, kDefaultMxcsr, 0);
                break;
            }
            case Op::Fill: {
                const auto a = read<FillArgs>(r);
                const BufferId id = (a.buffer & 1) ? BufferId::B : BufferId::A;
                const int32_t start = a.start % kCapacity;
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
                        // Noise of a chosen amplitude from a small generator,
                        // so long stretches cost a few bytes of script.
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
                host.fill(id, start, bits);
                break;
            }
            case Op::Connect: {
                const auto a = read<ConnectArgs>(r);
                if (host.slots[a.slot & 1].record == nullptr) break;
                host.connect(a.slot & 1, viewChoice(a.input), viewChoice(a.output));
                break;
            }
            case Op::HostClock: {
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
                break;
            }
            case Op::Resume: {
                const auto a = read<SlotArgs>(r);
                if (host.slots[a.slot & 1].record == nullptr) break;
                host.dispatch(a.slot & 1, DispatchOp_Resume, 0, 0, 0.0f, Host::Record::None);
                break;
            }
            case Op::Dispatch: {
                const auto a = read<DispatchArgs>(r);
                const int slot = a.slot & 1;
                const Slot& s = host.slots[slot];
                if (s.record == nullptr) break;
                const int32_t opcode = pick(a.opcode.selector, a.opcode.raw, kOpcodes);
                const int32_t index = pick(a.index.selector, a.index.raw, kIndices);
                int32_t value = pick(a.value.selector, a.value.raw, kValues);
                const float opt = floatFromBits(static_cast<uint32_t>(pick(a.opt.selector, a.opt.raw, kRateBits)));
                const bool withRecord = (a.pointer & 1) != 0;
                Host::Record kind = withRecord ? Host::Record::Scratch : Host::Record::None;
                Event e{};
                switch (opcode) {
                    case DispatchOp_GetPinProperties:
                        if (withRecord) kind = Host::Record::PinProperties;
                        break;
                    case DispatchOp_GetModuleProperties:
                        if (withRecord) kind = Host::Record::ModuleProperties;
                        break;
                    case DispatchOp_AddEvent:
                        if (withRecord) {
                            kind = Host::Record::Event;
                            e = makeEvent(a.event, s.model->clock, s.pinCountAnswer);
                            e.next = &host.decoy;
                        }
                        break;
                    default:
                        break;
                }
                host.dispatch(slot, opcode, index, value, opt, kind, a.pointer, &e);
                break;
            }
            case Op::Count:
                break;
        }
        host.checkQuiet();
    }
}

}  // namespace
}  // namespace levelscope::fuzz

namespace {
ModuleMainEntry load(const char* variable, const char* builtPath) {
    const char* path = std::getenv(variable);
    if (path == nullptr) path = builtPath;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::abort();
    }
    auto entry = reinterpret_cast<ModuleMainEntry>(dlsym(library, "main"));
    if (entry == nullptr) {
        std::fprintf(stderr, "%s exports no main\n", path);
        std::abort();
    }
    return entry;
}
}  // namespace

// LEVELSCOPE_MODULE and LEVELSCOPE_BASELINE_MODULE load other builds instead
// of the ones next to the fuzzer.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    levelscope::fuzz::tracing = std::getenv("LEVELSCOPE_FUZZ_TRACE") != nullptr;
    levelscope::fuzz::moduleMains[0] = load("LEVELSCOPE_MODULE", LEVELSCOPE_MODULE_PATH);
    levelscope::fuzz::moduleMains[1] = load("LEVELSCOPE_BASELINE_MODULE", LEVELSCOPE_BASELINE_MODULE_PATH);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    levelscope::fuzz::play(data, size);
    return 0;
}
