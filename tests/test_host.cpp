/*
 * Loads the built module library once per process, then each TestHost calls its `main` to create
 * one module record and drives that record through its dispatcher and process function. The static
 * callback given to `main` finds the host behind a record through a shared registry, logs every
 * call in `calls`, and answers sample clock, pin count and pin block start queries from the host's
 * public fields. `open` must run before `connect`, because `connect` fills only the audio pins
 * that `open` collected. `close` unregisters the record, and the destructor closes any record
 * still live.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace levelscope::testing {

namespace {
// The callback only receives the record; this finds the host behind it.
std::map<ModuleStruct*, TestHost*>& hosts() {
    static std::map<ModuleStruct*, TestHost*> registry;
    return registry;
}
}  // namespace

std::string describe(const HostCall& call) {
    char text[160];
    // Text longer than the 160-byte buffer is cut short by snprintf rather than overrunning it.
    std::snprintf(text, sizeof text, "{opcode %d, index %d, value %d, pointer %llu, opt %g}", call.opcode,
                  call.index, call.value, static_cast<unsigned long long>(call.pointer), call.opt);
    return text;
}

BuiltModuleLibrary& BuiltModuleLibrary::instance() {
    static BuiltModuleLibrary library;
    return library;
}

namespace {
#if defined(_WIN32)
// Hosts on Windows load the DLL with LoadLibrary and look `main` up by its
// plain name, exactly as the export list spells it.
void* openLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
std::string loadError() { return "Windows error " + std::to_string(GetLastError()); }
#else
void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
std::string loadError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}
#endif
}  // namespace

BuiltModuleLibrary::BuiltModuleLibrary() {
    const char* path = std::getenv("LEVELSCOPE_MODULE");
    // The environment variable, when set, takes precedence over the path compiled into the tests.
    if (path == nullptr) path = LEVELSCOPE_MODULE_PATH;
    handle_ = openLibrary(path);
    if (handle_ == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, loadError().c_str());
        // A missing library or entry point aborts the whole process instead of failing a single
        // test.
        std::abort();
    }
    main_ = reinterpret_cast<ModuleMainEntry>(findSymbol(handle_, "main"));
    if (main_ == nullptr) {
        std::fprintf(stderr, "%s exports no main\n", path);
        std::abort();
    }
}

TestHost::TestHost(bool withCallback) {
    // With `withCallback` false the module gets a null callback. A null record from `main` is
    // never registered, and the destructor then skips `close`.
    record_ = BuiltModuleLibrary::instance().mainEntry()(withCallback ? &TestHost::callback : nullptr);
    // Registration happens only after `main` returns, so a callback the module makes during `main`
    // itself finds no host and records a failure.
    if (record_ != nullptr) hosts()[record_] = this;
}

TestHost::~TestHost() {
    if (record_ != nullptr) close();
}

int32_t TestHost::close() {
    const int32_t result = dispatch(DispatchOp_Close);
    // The record is erased only after the close dispatch, so callbacks the module makes while
    // closing still reach this host.
    hosts().erase(record_);
    record_ = nullptr;
    return result;
}

int32_t TestHost::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    // Requires a live record: after `close`, or when `main` returned null, `record_` is null and
    // is dereferenced here.
    return record_->dispatcher(record_, opcode, index, value, pointer, opt);
}

void TestHost::open() {
    // Clearing first keeps a second `open` from listing every pin twice.
    pins_.clear();
    for (int32_t i = 0;; ++i) {
        PinProperties p{};
        // Pins are enumerated from index 0 upward until the dispatcher answers 0 for an index.
        if (dispatch(DispatchOp_GetPinProperties, i, 0, &p) == 0) break;
        pins_.push_back(p);
    }
    dispatch(DispatchOp_Open);
}

void TestHost::connect(float* input, float* output) {
    bool inputDone = false;
    for (const PinProperties& p : pins_) {
        if (p.dataType != PinDataType_Audio) continue;
        // Only the first audio input pin gets `input`; every later audio pin, input or output,
        // gets `output`. For the pins in, in, out this writes input, output, output.
        float* buffer = p.direction == PinDirection_In && !inputDone ? input : output;
        if (p.direction == PinDirection_In) inputDone = true;
        *static_cast<float**>(p.variable) = buffer;
    }
}

void TestHost::sendStatus(uint32_t stamp, int32_t pin, int32_t status, int32_t value) {
    // The pin number travels in the event's pointer slot as an integer, not as an address.
    const Event event{stamp, EventType_PinStatusChange, status, value,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(pin)), nullptr};
    sendEvent(event);
}

std::vector<HostCall> TestHost::callsWith(int32_t opcode) const {
    std::vector<HostCall> found;
    for (const HostCall& c : calls)
        if (c.opcode == opcode) found.push_back(c);
    return found;
}

int32_t TestHost::callback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer,
                           float opt) {
    auto found = hosts().find(module);
    if (found == hosts().end()) {
        // A record with no registered host answers 0 to whatever was asked.
        ADD_FAILURE() << "callback with a record no host created";
        return 0;
    }
    TestHost& host = *found->second;
    host.calls.push_back({opcode, index, value, reinterpret_cast<uintptr_t>(pointer), opt});
    switch (opcode) {
        case HostOp_GetSampleClock:
            // The unsigned clock is cast to int32_t, so values above INT32_MAX come back negative.
            return static_cast<int32_t>(host.sampleClock);
        case HostOp_GetPinCount:
            return host.pinCount;
        case HostOp_GetPinBlockStart: {
            auto start = host.blockStart.find(index);
            // A pin with no entry in `blockStart` reports the current `sampleClock` as its block
            // start.
            return static_cast<int32_t>(start != host.blockStart.end() ? start->second : host.sampleClock);
        }
        default:
            return 0;
    }
}

}  // namespace levelscope::testing
