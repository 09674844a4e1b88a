// A small host for tests: loads the built module with dlopen, creates
// instances through `main`, and records every callback the module makes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "levelscope/module_abi.h"
#include "host_call.h"

namespace levelscope::testing {

std::string describe(const HostCall& call);

// The library itself, loaded once per process.
class BuiltModuleLibrary {
public:
    static BuiltModuleLibrary& instance();
    ModuleMainEntry mainEntry() const { return main_; }

private:
    BuiltModuleLibrary();
    void* handle_ = nullptr;
    ModuleMainEntry main_ = nullptr;
};

// One module instance wired to a recording host.
class TestHost {
public:
    explicit TestHost(bool withCallback = true);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    ModuleStruct* record() const { return record_; }

    int32_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                     float opt = 0.0f);
    void process(int32_t offset, int32_t frames) { record_->process(record_, offset, frames); }
    int32_t close();

    // Opens the instance and writes the buffer addresses the way a host
    // does: into the variables the audio pins declared.
    void open();
    void connect(float* input, float* output);
    std::vector<PinProperties> pins() const { return pins_; }

    void sendStatus(uint32_t stamp, int32_t pin, int32_t status, int32_t value = 0);
    void sendEvent(const Event& event) { dispatch(DispatchOp_AddEvent, 0, 0, const_cast<Event*>(&event)); }

    // What the host answers.
    uint32_t sampleClock = 0;
    int32_t pinCount = 0;
    std::map<int32_t, uint32_t> blockStart;  // per pin; sampleClock when absent

    std::vector<HostCall> calls;
    std::vector<HostCall> callsWith(int32_t opcode) const;

private:
    static int32_t callback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer,
                            float opt);
    ModuleStruct* record_ = nullptr;
    std::vector<PinProperties> pins_;
};

}  // namespace levelscope::testing
