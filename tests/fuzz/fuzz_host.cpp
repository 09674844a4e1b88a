/*
 * Drives module instances through the records their main entries return, and checks each call
 * against an InstanceModel kept per slot. create runs main and learns the pin variables from
 * pin-property queries. connect writes the host's buffer addresses into those variables. Each
 * dispatch and process call first resets the per-call state with begin, then runs the model and
 * then the module, then compares the answer, the callbacks, the records and both buffer pools.
 * Callbacks reach the host through the single file-static activeHost, so only one Host can serve
 * them at a time.
 */
#include "fuzz_host.h"

#include <cstring>

#include "float_mode.h"
#include "fuzz_check.h"

namespace levelscope::fuzz {

// Index 0 is the module as built and 1 is the baseline twin. create calls the entry chosen by its
// library argument, so that entry must be set before any create.
ModuleMainEntry moduleMains[2] = {nullptr, nullptr};

namespace {

// Host-owned text placed in prefilled records, so a field the module leaves alone can be told
// apart from one it writes.
const char kHostText[] = "(host's own text)";

// Set by the constructor and cleared by the destructor; a second live Host would take callbacks
// over, and the first one's destructor would then leave none.
Host* activeHost = nullptr;

// Handed to main as the module's callback. It carries no host context, so it finds the host
// through activeHost and fails if no session is live.
int32_t hostCallback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    CHECK(activeHost != nullptr, "callback with no host session");
    return activeHost->answer(module, opcode, index, value, pointer, opt);
}

// What a host leaves in a pin record before the query: its own text, or
// zeros (prefill bit 2).
void prefillPin(PinProperties& p, uint8_t prefill) {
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

}  // namespace

Host::Host() {
    // checkQuiet compares these exact values after every step, so any write through an event's
    // link changes one of them.
    decoy = Event{0xDEC0DEu, 2, 11, 22, reinterpret_cast<void*>(uintptr_t{0x33}), nullptr};
    activeHost = this;
}

Host::~Host() {
    // Open instances are closed through dispatch, so the close is checked like any call, while
    // activeHost can still answer its callbacks.
    for (int slot = 0; slot < 2; ++slot)
        if (slots[slot].record != nullptr) dispatch(slot, DispatchOp_Close, 0, 0, 0.0f, Record::None);
    activeHost = nullptr;
}

int32_t Host::answer(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    // received collects every callback of the current call; begin clears it, and compareCalls
    // reads it after the module returns.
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
        // Each block-start query takes the next answer the model prepared, in order; one query
        // more than the model made fails.
        case HostOp_GetPinBlockStart:
            CHECK(blockStartsGiven < expect.blockStartAnswers.size(),
                  "block-start query (pin %d) the model does not make", index);
            return static_cast<int32_t>(expect.blockStartAnswers[blockStartsGiven++]);
        default:
            // Any other opcode gets otherAnswer, which begin sets from junkAnswer.
            return expect.otherAnswer;
    }
}

int32_t Host::dispatch(int slot, int32_t opcode, int32_t index, int32_t value, float opt, Record kind,
                       uint8_t prefill, const Event* eventIn) {
    Slot& s = slots[slot];
    if (kind == Record::Event)
        TRACE("slot %d: dispatch 7, event {stamp %u, type %d, value1 %d, value2 %d, pointer %#llx} (clock %u)\n",
              slot, eventIn->timeStamp, eventIn->type, eventIn->value1, eventIn->value2,
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(eventIn->pointer)), s.model->clock);
    else
        TRACE("slot %d: dispatch %d, index %d, value %d, opt %g, %s\n", slot, opcode, index, value,
              static_cast<double>(opt), kind == Record::None ? "null" : "a record");
    // All candidate records start zeroed on this frame, and only the one named by kind is passed.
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
            // Prefill bit 2 gives null strings instead of host text, as prefillPin does for pin
            // records.
            moduleRecord = prefill & 2 ? ModuleProperties{nullptr, nullptr, nullptr}
                                       : ModuleProperties{kHostText, kHostText, kHostText};
            pointer = &moduleRecord;
            break;
        case Record::Event:
            // The module gets a copy, so eventIn stays as the reference that the record is
            // compared against afterwards.
            eventRecord = *eventIn;
            pointer = &eventRecord;
            break;
        case Record::Scratch:
            // Filled with 0xA5, so any byte the module writes shows in the check after the call.
            std::memset(scratch, 0xA5, sizeof scratch);
            pointer = scratch;
            break;
    }
    // Snapshot for checkPinRecord. For other kinds it is just the zeroed record.
    const PinProperties pinBefore = pinRecord;
    const bool withRecord = kind != Record::None;

    begin(s);
    // The model runs first and is given expect, so whatever it records there is in place when the
    // module's callbacks are answered from it.
    const int32_t expected =
        s.model->dispatch(opcode, index, value, opt, withRecord, kind == Record::Event ? &eventRecord : nullptr, expect);
    ModuleStruct* record = s.record;
    const int32_t got = record->dispatcher(record, opcode, index, value, pointer, opt);
    // opt is printed as raw bits, so NaN payloads and signed zeros stay visible.
    CHECK(got == expected, "dispatcher opcode %d (index %d, value %d, opt bits %08x, %s) answered %d, not %d", opcode,
          index, value, bitsOf(opt), withRecord ? "a record" : "null", got, expected);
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
    // A close empties the slot whatever the module answered, so create and the destructor do not
    // close the instance again.
    if (static_cast<uint32_t>(opcode) == DispatchOp_Close) {
        s.record = nullptr;
        s.model.reset();
    }
    return got;
}

void Host::process(int slot, int32_t offset, int32_t frames, uint32_t mode, uint32_t blockStartShift, bool careless) {
    Slot& s = slots[slot];
    InstanceModel& model = *s.model;
    TRACE("slot %d: process(%d, %d) at clock %u, host mode %04x, block-start %s %d\n", slot, offset, frames,
          model.clock, mode, careless ? "careless" : "shift", static_cast<int32_t>(blockStartShift));
    // A refused offset and frames pair neither meters nor advances the clock. Metering also needs
    // at least one frame and both pins connected.
    const bool accepted = InstanceModel::accepts(offset, frames);
    const bool metered = accepted && frames > 0 && model.input.connected() && model.output.connected();

    begin(s);
    // An honest host answers the clock of element 0 of its buffers.
    expect.blockStartBase = model.clock - static_cast<uint32_t>(offset);
    expect.blockStartShift = blockStartShift;
    expect.careless = careless;
    // The model refills written and updates shadow to what the buffers must hold after the call.
    written.clear();
    model.process(offset, frames, expect, shadow, written);

    // A copy of the real buffers, so checkOutsideBlock can compare the samples outside the block.
    const BufferPool before = real;
    // The sum is taken in size_t, so offset plus frames cannot overflow int32_t.
    if (careless)
        careless_.moveIn(model.input, model.output, real, s.variables[0], s.variables[3],
                         static_cast<size_t>(offset) + static_cast<size_t>(frames));
    ModuleStruct* record = s.record;
    // inProcess is set first, so answer checks the mode of callbacks made during the call. The
    // host's chosen mode applies only around the module's process entry.
    inProcess = true;
    setMode(mode);
    record->process(record, offset, frames);
    // The mode is read before the default is restored. The CHECK below then runs in the default
    // mode, not in a host mode that may have exceptions unmasked.
    const uint32_t after = currentMode();
    setMode(kDefaultMxcsr);
    inProcess = false;
    if (careless) {
        // moveIn was given the audio pins' variables, so after moveBack the host's own buffer
        // addresses are written back into them.
        careless_.moveBack(real);
        writeBufferAddresses(s);
    }
    // after is compared whole, so the module must also leave any sticky flags as the host set
    // them.
    CHECK(after == mode, "process(%d, %d) left the floating-point mode %04x, the host had %04x", offset, frames, after,
          mode);
    compareCalls("process", offset, frames);
    checkOutsideBlock(before, model.output, metered, offset, frames);
    checkOutputRanges();
    comparePools("a process call");
    // The clock advances modulo 2^32.
    if (accepted) clock += static_cast<uint32_t>(frames);
}

void Host::create(int slot, bool withCallback, int library) {
    TRACE("slot %d: main(%s) of %s\n", slot, withCallback ? "callback" : "null",
          library == 0 ? "the module" : "the baseline twin");
    // Closing goes through dispatch before main, so the old instance's close is checked and its
    // model dropped.
    if (slots[slot].record != nullptr) dispatch(slot, DispatchOp_Close, 0, 0, 0.0f, Record::None);
    Slot& s = slots[slot];
    ModuleStruct* record = moduleMains[library](withCallback ? &hostCallback : nullptr);
    CHECK(record != nullptr, "main returned null");
    checkFreshRecord(*record);
    // The slot just closed holds null here, so this check catches main returning the other slot's
    // live record.
    for (const Slot& other : slots) CHECK(other.record != record, "main handed out a live record again");
    s.record = record;
    s.model = std::make_unique<InstanceModel>(withCallback);
    s.pinCountAnswer = 4;
    // Byte snapshot that checkQuiet compares the record against after every step.
    std::memcpy(s.recordBytes, record, sizeof s.recordBytes);
    // The variables are cleared, so the pin queries below, with zeroed records (prefill 2), are
    // what set them.
    for (void*& v : s.variables) v = nullptr;
    // A host learns where to write its buffer addresses from the pin
    // properties; the first answers fix the variables for good.
    for (int32_t pin = 0; pin < kPins; ++pin)
        dispatch(slot, DispatchOp_GetPinProperties, pin, 0, 0.0f, Record::PinProperties, 2);
    // All 6 pairs of the 4 pins must name distinct variables.
    for (int32_t a = 0; a < kPins; ++a)
        for (int32_t b = a + 1; b < kPins; ++b)
            CHECK(s.variables[a] != s.variables[b], "pins %d and %d share a variable", a, b);
    checkVariables(s);
}

void Host::connect(int slot, View input, View output) {
    // "-AB" maps the buffer id 0, 1 or 2 to the letter used in traces.
    TRACE("slot %d: input buffer %c+%d, output buffer %c+%d\n", slot, "-AB"[static_cast<int>(input.buffer)],
          input.shift, "-AB"[static_cast<int>(output.buffer)], output.shift);
    Slot& s = slots[slot];
    s.model->input = input;
    s.model->output = output;
    writeBufferAddresses(s);
}

void Host::fill(BufferId id, int32_t start, const std::vector<uint32_t>& bits) {
    TRACE("buffer %c: %zu samples from %d, first %08x\n", "-AB"[static_cast<int>(id)], bits.size(), start,
          bits.empty() ? 0u : bits[0]);
    // real and shadow get the same bits, so the pools agree before the next call. memcpy stores
    // each value's bits unchanged. start plus i is not range-checked here.
    for (size_t i = 0; i < bits.size(); ++i) {
        const float v = floatFromBits(bits[i]);
        std::memcpy(&real.data(id)[start + static_cast<int32_t>(i)], &v, sizeof v);
        std::memcpy(&shadow.data(id)[start + static_cast<int32_t>(i)], &v, sizeof v);
    }
}

void Host::checkQuiet() {
    for (int slot = 0; slot < 2; ++slot) {
        Slot& s = slots[slot];
        if (s.record == nullptr) continue;
        CHECK(std::memcmp(s.recordBytes, s.record, sizeof s.recordBytes) == 0,
              "the record of slot %d changed after creation", slot);
        checkVariables(s);
        const bool wasTracing = tracing;
        // tracing is restored right after, so the idle query is still checked but does not appear
        // in the trace.
        tracing = false;  // the idle check after every step would drown the trace
        dispatch(slot, DispatchOp_IsIdle, 0, 0, 0.0f, Record::None);
        tracing = wasTracing;
    }
    // Every field of the decoy must still hold what the constructor wrote.
    CHECK(decoy.timeStamp == 0xDEC0DEu && decoy.type == 2 && decoy.value1 == 11 && decoy.value2 == 22 &&
              decoy.pointer == reinterpret_cast<void*>(uintptr_t{0x33}) && decoy.next == nullptr,
          "an event link was followed and written");
    comparePools("the step");
}

void Host::begin(const Slot& s) {
    // Per-call state is reset and the fixed answers are reloaded from the slot and the host's
    // clock, ready for dispatch or process to set the rest.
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

// The host's own buffer addresses, in the audio pins' variables.
void Host::writeBufferAddresses(Slot& s) {
    // The variables point into module memory, and memcpy writes the pointer there without assuming
    // its alignment. Pin 0 is the input and pin 3 the output.
    float* in = real.data(s.model->input);
    float* out = real.data(s.model->output);
    std::memcpy(s.variables[0], &in, sizeof in);
    std::memcpy(s.variables[3], &out, sizeof out);
}

}  // namespace levelscope::fuzz
