// A plain, slow model of one meter instance as a host sees it: what each
// dispatcher and process call must answer, which host calls it must make in
// which order, and every sample it must write. The fuzzer runs the model
// first, then the real module, and demands identical bits.
//
// It is written from the module's documented behaviour, one sample and one
// event at a time, with none of the module's own code: only the correctly
// rounded exp and log10, so that its numbers can be compared bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "levelscope/module_abi.h"
#include "tests/host_call.h"
#include "script.h"

namespace levelscope::fuzz {

enum class BufferId : uint8_t { None, A, B };

// Guard samples on either side of each buffer: nothing may ever write them.
constexpr int32_t kGuard = 16;
constexpr uint32_t kGuardBits = 0x7FA5A5A5u;  // a NaN no arithmetic produces

// Where a pin's buffer address points: one of the host's two buffers, from
// its start or a few samples in. Two views of one buffer with different
// shifts overlap without being the same, the case in which the meter must
// still read each input sample before the output of the same index is
// written, as if sample by sample.
struct View {
    BufferId buffer = BufferId::None;
    int32_t shift = 0;  // at most kGuard, so that a read just past the end stays in the guard

    bool connected() const { return buffer != BufferId::None; }
    int32_t capacity() const { return kCapacity - shift; }
    bool operator==(const View& o) const { return buffer == o.buffer && shift == o.shift; }
};

// The host's two audio buffers. The real host holds one pool, the model a
// second one that must stay bit-identical to it.
struct BufferPool {
    float samples[2][kGuard + kCapacity + kGuard];

    BufferPool();
    float* data(BufferId id) { return id == BufferId::None ? nullptr : &samples[id == BufferId::B][kGuard]; }
    float* data(View v) { return v.connected() ? data(v.buffer) + v.shift : nullptr; }
};

// What one output sample says about the level; each has its own range.
enum class Form : uint8_t { Amplitude, Level, HeadroomAmplitude, HeadroomLevel };

struct WrittenSample {
    BufferId buffer;
    int32_t index;  // from the buffer's own start
    Form form;
};

// One call the module makes to its host, and the record it came with.
struct HostCallRecord {
    const ModuleStruct* record;
    HostCall call;

    bool operator==(const HostCallRecord& o) const { return record == o.record && call == o.call; }
};

// The host's side of one entry call: the answers it will give, decided
// before the call, and the calls the model says it will receive.
struct Expectation {
    const ModuleStruct* record = nullptr;
    bool callback = true;
    uint32_t clockAnswer = 0;    // HostOp_GetSampleClock
    int32_t pinCountAnswer = 0;  // HostOp_GetPinCount
    int32_t otherAnswer = 0;     // answers the module ignores

    // HostOp_GetPinBlockStart: a host answers the clock of element 0 of its current
    // buffer, blockStartBase, here moved by blockStartShift. A careless host
    // answers 0 instead, whatever the clock.
    uint32_t blockStartBase = 0;
    uint32_t blockStartShift = 0;
    bool careless = false;

    std::vector<HostCallRecord> calls;
    std::vector<uint32_t> blockStartAnswers;  // replayed in order by the real host

    void reset();
    int32_t ask(int32_t opcode, int32_t index, int32_t value, uintptr_t pointer);
    // spanFirst and spanLength: the running process call's offset and
    // frames; capacity: the samples the output buffer holds.
    uint32_t askBlockStart(int32_t pin, uint32_t clock, uint32_t spanFirst, uint32_t spanLength, int32_t capacity);
};

struct ModelEvent {
    uint32_t stamp;
    int32_t type;
    int32_t value1;
    int32_t value2;
    uintptr_t pointer;
};

class InstanceModel {
public:
    explicit InstanceModel(bool callback) : callback(callback) {}

    // The dispatcher's answer for the opcodes that need no record checks;
    // the fuzzer checks the records of DispatchOp_GetPinProperties and
    // DispatchOp_GetModuleProperties itself.
    // withRecord says whether the pointer argument is a record (of the kind
    // the opcode takes) or null; event is that record for DispatchOp_AddEvent.
    int32_t dispatch(int32_t opcode, int32_t index, int32_t value, float opt, bool withRecord, const Event* event,
                     Expectation& host);

    // Whether the process entry takes a call at all.
    static bool accepts(int32_t offset, int32_t frames);

    void process(int32_t offset, int32_t frames, Expectation& host, BufferPool& pool,
                 std::vector<WrittenSample>& written);

    // What the host can see of the instance.
    bool queueEmpty() const { return queue.empty(); }

    bool callback;
    float sampleRate = 44100.0f;
    int32_t blockSize = 1024;
    uint32_t clock = 0;
    int32_t pinCount = 0;  // 0 until the first open
    int32_t inputStatus = 0;
    bool countingDown = false;
    int32_t countdown = 0;
    std::vector<ModelEvent> queue;

    double power = 0.0;
    int16_t ballistics = 0;
    int16_t outputType = 0;
    View input;
    View output;

private:
    void open(Expectation& host);
    void resume(Expectation& host);
    void add(const Event& event);
    void reorder();
    void handle(const ModelEvent& event, Expectation& host, BufferPool& pool);
    void statusReaction(Expectation& host, BufferPool& pool);
    // The samples of the running process call, [offset, offset + frames):
    // the only ones the host vouches for.
    uint32_t spanFirst_ = 0;
    uint32_t spanLength_ = 0;
    void slice(int32_t offset, uint32_t frames, Expectation& host, BufferPool& pool,
               std::vector<WrittenSample>& written);
};

// The output a form gives for a level, as a double before rounding to float.
double formValue(Form form, double power);

}  // namespace levelscope::fuzz
