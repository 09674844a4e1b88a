/*
 * Creates module instances through the library's main, drives them through the dispatcher and
 * process entries of the returned record, and answers their host callbacks. Every call into the
 * module runs inside an InEntry scope naming the entry point, plus the opcode for dispatcher
 * calls. create registers record and instance in a fixed table only after the record passes
 * recordProblem. The static callback finds its instance there from the record alone.
 */
#include "host/module_host/instance.h"

#include <cinttypes>
#include <cstring>

#include "host/library/allocation_probe.h"
#include "host/library/module_entry.h"
#include "host/library/module_memory.h"
#include "support/format.h"

namespace levelscope::host {

namespace {
// The callback is handed only a record; this finds the instance behind it.
// A fixed table, so that looking up never allocates.
struct Registration {
    ModuleStruct* record;
    Instance* instance;
};
constexpr size_t kMaxInstances = 1024;
Registration registry[kMaxInstances];
uint32_t strays = 0;

Instance* lookUp(ModuleStruct* record) {
    if (record == nullptr) return nullptr;
    for (const Registration& r : registry)
        if (r.record == record) return r.instance;
    return nullptr;
}
}  // namespace

uint32_t strayCallbacks() { return strays; }

// Looks only at the address, never at its contents. Were the alignment 8, a record at 0x1004 would
// give a reason and one at 0x1008 would not.
std::string misalignedRecord(const void* record) {
    // This processor reads it anyway; hosts on others fault on the first field.
    if (reinterpret_cast<uintptr_t>(record) % alignof(ModuleStruct) == 0) return "";
    return format("main returned a record at %p, not on a %zu-byte boundary as a record must be", record,
                  alignof(ModuleStruct));
}

std::string recordProblem(const ModuleStruct* record) {
    if (record == nullptr) return "main returned no record";
    // Alignment is checked before readability and before any field is read, and a misaligned
    // record ends the checks there.
    if (const std::string odd = misalignedRecord(record); !odd.empty()) return odd;
    // Readability comes before the magic, and the magic before the entry pointers, so each field
    // is read only once the check before it has passed.
    if (!isReadable(record, sizeof *record)) return "main returned an address that cannot be read";
    if (record->magic != LEVELSCOPE_MODULE_MAGIC)
        return format("the record has magic 0x%08" PRIX32 " instead of 0x%08X ('TAVO'): not a module of this format",
                      static_cast<uint32_t>(record->magic), LEVELSCOPE_MODULE_MAGIC);
    if (record->dispatcher == nullptr) return "the record has no dispatcher entry";
    if (record->process == nullptr) return "the record has no process entry";
    return "";
}

std::unique_ptr<Instance> Instance::create(const ModuleLibrary& library, std::string& error, bool withCallback) {
    if (library.mainEntry() == nullptr) {
        error = library.path() + " is not loaded";
        return nullptr;
    }
    // main runs inside an InEntry scope that ends as soon as main returns, before the record is
    // checked.
    ModuleStruct* record = nullptr;
    {
        const InEntry in(ModuleEntry::Main);
        record = library.mainEntry()(withCallback ? &Instance::callback : nullptr);
    }
    error = recordProblem(record);
    if (!error.empty()) {
        error = library.path() + ": " + error;
        return nullptr;
    }
    Registration* slot = nullptr;
    for (Registration& r : registry)
        if (r.record == nullptr) {
            slot = &r;
            break;
        }
    if (slot == nullptr) {
        // No Instance exists yet, so the record is closed directly, still inside an InEntry scope
        // for Close.
        const InEntry in(ModuleEntry::Dispatcher, DispatchOp_Close);
        record->dispatcher(record, DispatchOp_Close, 0, 0, nullptr, 0.0f);
        error = "too many instances at once";
        return nullptr;
    }
    std::unique_ptr<Instance> instance(new Instance);
    instance->record_ = record;
    *slot = Registration{record, instance.get()};
    return instance;
}

Instance::~Instance() {
    if (record_ != nullptr) close();
}

void Instance::forget() {
    for (Registration& r : registry)
        if (r.instance == this) r = Registration{nullptr, nullptr};
}

int32_t Instance::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    // Every dispatcher call goes through here and so runs inside an InEntry scope for its opcode.
    const InEntry in(ModuleEntry::Dispatcher, opcode);
    return record_->dispatcher(record_, opcode, index, value, pointer, opt);
}

void Instance::process(int32_t offset, int32_t frames) {
    const InEntry in(ModuleEntry::Process);
    record_->process(record_, offset, frames);
}

int32_t Instance::close() {
    const int32_t result = dispatch(DispatchOp_Close);
    // The registration is removed only after Close returns, so callbacks made during Close still
    // find this instance.
    forget();
    record_ = nullptr;
    return result;
}

bool Instance::readPins(std::vector<PinInfo>& pins, std::string& error, int32_t limit) {
    pins.clear();
    for (int32_t i = 0; i < limit; ++i) {
        // A fresh, zeroed PinProperties for every index, so nothing a module leaves unset carries
        // over from the previous pin.
        PinProperties p{};
        // An answer of 0 ends the list, so the pins read are numbered 0 to n-1.
        if (dispatch(DispatchOp_GetPinProperties, i, 0, &p) == 0) return true;
        PinInfo info;
        info.index = i;
        info.direction = p.direction;
        info.dataType = p.dataType;
        info.variable = p.variable;
        const std::string where = "pin " + std::to_string(i);
        if (!readModuleText(p.name, info.name)) {
            error = where + ": its name is not a readable, terminated text";
            return false;
        }
        // A null default value is allowed and leaves it empty. The name, and the items of a list
        // pin, must read as text.
        if (p.defaultValue != nullptr && !readModuleText(p.defaultValue, info.defaultValue)) {
            error = where + " (" + info.name + "): its default value is not a readable, terminated text";
            return false;
        }
        if (info.isList()) {
            std::string items;
            if (!readModuleText(p.listItems, items)) {
                error = where + " (" + info.name + "): a list pin without readable, terminated items";
                return false;
            }
            info.items = splitListItems(items);
        }
        pins.push_back(info);
    }
    error = "more than " + std::to_string(limit) + " pins declared";
    return false;
}

// The order is rate, block size, then Open; the answers of the three dispatches are not looked at.
void Instance::open(float rate, int32_t blockSize, int32_t pinCount) {
    host.pinCount = pinCount;
    dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, rate);
    dispatch(DispatchOp_SetBlockSize, 0, blockSize);
    dispatch(DispatchOp_Open);
}

void Instance::connectAudio(const std::vector<PinInfo>& pins, int32_t inputPin, int32_t outputPin,
                            const AudioBuffers& buffers) {
    for (const PinInfo& p : pins) {
        if (!p.isAudio()) continue;
        // The input pin is tested first, so if inputPin and outputPin name the same pin, it gets
        // the input buffer.
        if (p.index == inputPin) {
            connect(p, buffers.input);
        } else if (p.index == outputPin) {
            connect(p, buffers.output);
        } else {
            // Every other audio pin still gets an address: inputs read silence and outputs write
            // scratch, so no audio variable is left as the module set it.
            connect(p, p.isInput() ? buffers.silence : buffers.scratch);
        }
    }
}

void Instance::connect(void* variable, float* buffer) {
    // The variable is the module's; it need not be aligned for a pointer.
    if (variable != nullptr) std::memcpy(variable, &buffer, sizeof buffer);
}

void Instance::sendEvent(uint32_t stamp, int32_t type, int32_t value1, int32_t value2, uintptr_t pointer) {
    Event event{stamp, type, value1, value2, reinterpret_cast<void*>(pointer), nullptr};
    dispatch(DispatchOp_AddEvent, 0, 0, &event);
}

int32_t Instance::callback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer,
                           float) {
    // The host's own bookkeeping is not the module's allocation.
    const probe::Paused notCounted;
    Instance* instance = lookUp(module);
    if (instance == nullptr) {
        ++strays;
        return 0;
    }
    HostSide& host = instance->host;
    // Opcodes from 0 up to, but not including, kUnknownHostOp each have their own counter; any
    // other, negative ones included, lands in the last.
    ++host.calls[opcode >= 0 && opcode < HostSide::kUnknownHostOp ? opcode : HostSide::kUnknownHostOp];
    switch (opcode) {
        case HostOp_PinStatusOut:
            host.lastOutputPin = index;
            host.lastOutputStatus = value;
            // The clock of a status call comes in the pointer argument, and its low 32 bits are
            // kept.
            host.lastOutputClock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
            return 0;
        case HostOp_GetSampleClock:
            return static_cast<int32_t>(host.clock);
        case HostOp_GetPinBlockStart:
            return static_cast<int32_t>(host.blockStart);
        case HostOp_RequestSleep:
            host.sleepRequested = true;
            ++host.sleepRequests;
            return 0;
        case HostOp_GetPinCount:
            return host.pinCount;
        default:
            return 0;
    }
}

}  // namespace levelscope::host
