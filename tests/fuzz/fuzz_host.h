// The hostile host: two slots of module instances, the two buffers they
// read and write, and every entry call made through the record the module's
// `main` returns, the only way a host can reach it. Each call is checked
// against the model (meter_model.h) by the checks of model_checks.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "careless_buffers.h"
#include "levelscope/module_abi.h"
#include "meter_model.h"

namespace levelscope::fuzz {

// The module as built, and its twin on the baseline kernel.
extern ModuleMainEntry moduleMains[2];

constexpr int32_t kPins = 4;

struct Slot {
    ModuleStruct* record = nullptr;
    std::unique_ptr<InstanceModel> model;
    unsigned char recordBytes[sizeof(ModuleStruct)];
    void* variables[kPins] = {};
    int32_t pinCountAnswer = 4;
};

// What the pointer argument of a dispatcher call is.
enum class Record { None, PinProperties, ModuleProperties, Event, Scratch };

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

    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The host's answer to a call the module makes back to it.
    int32_t answer(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);

    // main() of one build into a slot, closing what the slot held.
    void create(int slot, bool withCallback, int library);
    // One dispatcher call, checked: answer, host calls, and what it did to
    // the record passed in. Returns the module's answer.
    int32_t dispatch(int slot, int32_t opcode, int32_t index, int32_t value, float opt, Record kind,
                     uint8_t prefill = 0, const Event* eventIn = nullptr);
    // careless: the block-start query is answered 0, and the buffers handed
    // in hold just the samples the call covers (offset + frames of them,
    // which must lie within the buffers).
    void process(int slot, int32_t offset, int32_t frames, uint32_t mode, uint32_t blockStartShift,
                 bool careless = false);
    void connect(int slot, View input, View output);
    void fill(BufferId id, int32_t start, const std::vector<uint32_t>& bits);
    // Checks that hold between any two steps.
    void checkQuiet();

private:
    std::vector<WrittenSample> written;
    CarelessBuffers careless_;

    void begin(const Slot& s);
    void writeBufferAddresses(Slot& s);

    // The comparison with the model and the outcomes any host sees
    // (model_checks.cpp).
    void compareCalls(const char* during, int32_t a, int32_t b = 0);
    void comparePools(const char* during);
    void checkOutsideBlock(const BufferPool& before, const View& output, bool metered, int32_t offset,
                           int32_t frames);
    void checkOutputRanges();
    void checkVariables(const Slot& s);
    static void checkFreshRecord(const ModuleStruct& r);
    void checkPinRecord(Slot& s, int32_t index, const PinProperties& before, const PinProperties& after,
                        int32_t answer);
    static void checkModuleRecord(const ModuleProperties& m);
};

}  // namespace levelscope::fuzz
