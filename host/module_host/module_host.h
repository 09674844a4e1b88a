// The host side of a module library: loading it, creating instances through
// its `main`, answering the module's callback, and reading what the module
// declares about itself. Shared by `run` and `validate`; nothing here knows
// Levelscope's own pins or names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "levelscope/module_abi.h"

namespace levelscope::host {

// One loaded module library. Unloads it when destroyed.
class ModuleLibrary {
public:
    // Null with a one-line reason in error when the file is no library of
    // this format at the level dlopen and dlsym can tell.
    static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string& error);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    ModuleMainEntry mainEntry() const { return main_; }
    const std::string& path() const { return path_; }
    void* handle() const { return handle_; }
    // Unloads now; afterwards mainEntry() must not be used.
    void unload();

private:
    ModuleLibrary() = default;
    std::string path_;
    void* handle_ = nullptr;
    ModuleMainEntry main_ = nullptr;
};

// Where `run` and `validate` look when no --module is given: the library
// built beside the host.
std::string defaultModulePath();

// Reads a zero-terminated text at an address the module handed out, without
// trusting it: false when the bytes are unreadable or no terminator comes
// within limit bytes.
bool readModuleText(const char* text, std::string& out, size_t limit = 65536);

// Whether [address, address + size) can be read by this process.
bool isReadable(const void* address, size_t size);

struct PinInfo {
    int32_t index = 0;
    int32_t direction = 0;
    int32_t dataType = 0;
    void* variable = nullptr;
    std::string name;
    std::string defaultValue;
    std::vector<std::string> items;  // a list pin's item names, in order

    bool isAudio() const { return dataType == PinDataType_Audio; }
    bool isList() const { return dataType == PinDataType_List; }
    bool isInput() const { return direction == PinDirection_In; }
};

// "VU,PPM,Peak" -> {"VU", "PPM", "Peak"}; an empty text gives no items.
std::vector<std::string> splitListItems(const std::string& text);

// Case, spaces, hyphens and underscores do not count: "output-type"
// names the pin "Output Type".
std::string normalizedName(const std::string& name);

// Position of name among items compared as normalizedName does, or -1.
int32_t findItem(const std::vector<std::string>& items, const std::string& name);

// The host's answers to one instance and what it noticed of its calls. The
// callback touches nothing else and never allocates, so it can run inside a
// process call that is being watched for allocations.
struct HostSide {
    uint32_t clock = 0;        // the host's sample clock (opcode 3)
    uint32_t blockStart = 0;   // clock of element 0 of the current buffers (opcode 8)
    int32_t pinCount = 0;      // opcode 14
    bool sleepRequested = false;  // set by opcode 10, cleared by the host
    uint32_t sleepRequests = 0;
    uint32_t calls[16] = {};   // by opcode; 15 counts every opcode above 14 and below 0
    int32_t lastOutputPin = -1;   // the latest opcode 0
    int32_t lastOutputStatus = 0;
    uint32_t lastOutputClock = 0;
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
    // Sends opcode 1; the record is gone afterwards. Answers its result.
    int32_t close();
    bool closed() const { return record_ == nullptr; }

    // Asks opcode 6 for index 0, 1, ... until it answers 0 (at most limit
    // pins), each time with a fresh record. False with a reason when a
    // declaration cannot be read.
    bool readPins(std::vector<PinInfo>& pins, std::string& error, int32_t limit = 4096);

    // Writes a buffer address into the variable an audio pin declared, the
    // way hosts of this format connect buffers.
    static void connect(const PinInfo& pin, float* buffer);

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

// Checks the parts of a record a host relies on before it calls anything
// through it. Empty when fine, else a one-line reason.
std::string recordProblem(const ModuleStruct* record);

}  // namespace levelscope::host
