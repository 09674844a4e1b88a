// One instance of a module: created through the library's `main`, driven
// through its record, and answered through the host callback. Shared by
// `run` and `validate`; nothing here knows Levelscope's own pins or names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/library/module_library.h"
#include "host/module_host/pin_info.h"
#include "levelscope/module_abi.h"

namespace levelscope::host {

// The host's answers to one instance and what it noticed of its calls. The
// callback touches nothing else and never allocates, so it can run inside a
// process call that is being watched for allocations.
struct HostSide {
    // HostOp_GetPinCount is the highest opcode a module sends; one more
    // counter takes every value outside the table.
    static constexpr int32_t kUnknownHostOp = HostOp_GetPinCount + 1;

    uint32_t clock = 0;           // answer to HostOp_GetSampleClock
    uint32_t blockStart = 0;      // answer to HostOp_GetPinBlockStart: clock of element 0 of the buffers
    int32_t pinCount = 0;         // answer to HostOp_GetPinCount
    bool sleepRequested = false;  // set by HostOp_RequestSleep, cleared by the host
    uint32_t sleepRequests = 0;
    uint32_t calls[kUnknownHostOp + 1] = {};  // by opcode, the last for any other
    int32_t lastOutputPin = -1;               // the latest HostOp_PinStatusOut
    int32_t lastOutputStatus = 0;
    uint32_t lastOutputClock = 0;
};

// Where a host points the audio pins of an instance.
struct AudioBuffers {
    float* input;    // the first audio input
    float* output;   // the first audio output
    float* silence;  // every other audio input reads it
    float* scratch;  // every other audio output writes it
};

class Instance {
public:
    // Calls main; null with a reason when main gives no usable record.
    static std::unique_ptr<Instance> create(const ModuleLibrary& library, std::string& error,
                                            bool withCallback = true);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    ModuleStruct* record() const { return record_; }
    HostSide host;

    int32_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                     float opt = 0.0f);
    void process(int32_t offset, int32_t frames);
    // Sends DispatchOp_Close; the record is gone afterwards. Answers its result.
    int32_t close();
    bool closed() const { return record_ == nullptr; }

    // Asks DispatchOp_GetPinProperties for index 0, 1, ... until it answers
    // 0 (at most limit pins), each time with a fresh record. False with a
    // reason when a declaration cannot be read.
    bool readPins(std::vector<PinInfo>& pins, std::string& error, int32_t limit = 4096);

    // What a host does before the first block: it announces the rate and
    // the block size, then opens the instance. pinCount is the answer to
    // HostOp_GetPinCount from then on; a module may ask it while opening.
    void open(float rate, int32_t blockSize, int32_t pinCount);

    // Writes a buffer address into the variable an audio pin declared, the
    // way hosts of this format connect buffers.
    static void connect(const PinInfo& pin, float* buffer) { connect(pin.variable, buffer); }
    static void connect(void* variable, float* buffer);
    // Connects every audio pin among pins (this instance's own
    // declarations: the variables are its own) to one of buffers.
    static void connectAudio(const std::vector<PinInfo>& pins, int32_t inputPin, int32_t outputPin,
                             const AudioBuffers& buffers);

    void sendEvent(uint32_t stamp, int32_t type, int32_t value1, int32_t value2, uintptr_t pointer);
    void sendStatus(uint32_t stamp, int32_t pin, int32_t status, int32_t value = 0) {
        sendEvent(stamp, EventType_PinStatusChange, status, value, static_cast<uintptr_t>(pin));
    }

private:
    Instance() = default;
    static int32_t callback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer,
                            float opt);
    void forget();
    ModuleStruct* record_ = nullptr;
};

// Callbacks that arrived with a record no live instance owns.
uint32_t strayCallbacks();

// Empty when record lies where a ModuleStruct may, else a one-line reason.
std::string misalignedRecord(const void* record);

// Checks the parts of a record a host relies on before it calls anything
// through it. Empty when fine, else a one-line reason.
std::string recordProblem(const ModuleStruct* record);

}  // namespace levelscope::host
