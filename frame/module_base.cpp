#include "frame/module_base.h"

#include <cmath>
#include <cstring>

#include "frame/float_environment.h"

namespace levelscope {

ModuleBase::ModuleBase(HostCallback callback)
    : hostCallback_(callback),
      record_(),
      sampleRate_(kDefaultSampleRate),
      blockSize_(kDefaultBlockSize),
      sampleClock_(0),
      routine_(&ModuleBase::emptyRoutine) {
    std::memset(&record_, 0, sizeof record_);
    record_.dispatcher = &dispatcherEntry;
    record_.object = this;
    record_.one = 1;
    record_.process = &processEntry;
    record_.magic = LEVELSCOPE_MODULE_MAGIC;
}

ModuleBase::~ModuleBase() = default;

ModuleBase* ModuleBase::from(ModuleStruct* record) {
    if (record == nullptr || record->magic != LEVELSCOPE_MODULE_MAGIC) return nullptr;
    return static_cast<ModuleBase*>(record->object);
}

int32_t ModuleBase::callHost(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    if (hostCallback_ == nullptr) return 0;
    return hostCallback_(&record_, opcode, index, value, pointer, opt);
}

void ModuleBase::emptyRoutine(int32_t, int32_t) {}

void ModuleBase::onPlugStateChange(Pin&) {}
void ModuleBase::close() {}
void ModuleBase::reservedBlockOp(int32_t, int32_t) {}

void ModuleBase::setSampleRate(float rate) {
    // A rate that is not a number, infinite or negative (negative zero
    // included) would turn every coefficient into nonsense; keep the last
    // good one. Zero is a legal "no smoothing" setting.
    if (std::isnan(rate) || std::isinf(rate) || std::signbit(rate)) return;
    sampleRate_ = rate;
}

void ModuleBase::setBlockSize(int32_t size) { blockSize_ = size; }
float ModuleBase::getSampleRate() const { return sampleRate_; }
int32_t ModuleBase::getBlockSize() const { return blockSize_; }
bool ModuleBase::getModuleProperties(ModuleProperties&) { return false; }
bool ModuleBase::getPinProperties(int32_t, PinProperties&) { return false; }
bool ModuleBase::optionalQuery5(void*) { return false; }
bool ModuleBase::optionalQuery4(void*) { return false; }
void ModuleBase::onMessageEvent(uint32_t, int32_t, int16_t) {}

Pin* ModuleBase::getPin(int32_t index) {
    if (index < 0 || index >= pinCount_) return nullptr;
    return &pins_[index];
}

int32_t ModuleBase::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    switch (static_cast<uint32_t>(opcode)) {
        case DispatchOp_Open:
            open();
            return 0;
        case DispatchOp_Close:
            close();
            return 0;
        case DispatchOp_SetSampleRate:
            setSampleRate(opt);
            return 0;
        case DispatchOp_SetBlockSize:
            setBlockSize(value);
            return 0;
        case DispatchOp_OptionalQuery4:
            return optionalQuery4(pointer) ? 1 : 0;
        case DispatchOp_OptionalQuery5:
            return optionalQuery5(pointer) ? 1 : 0;
        case DispatchOp_GetPinProperties:
            if (pointer == nullptr) return 0;
            return getPinProperties(index, *static_cast<PinProperties*>(pointer)) ? 1 : 0;
        case DispatchOp_AddEvent:
            if (pointer != nullptr) addEvent(*static_cast<const Event*>(pointer));
            return 0;
        case DispatchOp_Resume:
            resume();
            return 0;
        case DispatchOp_GetModuleProperties:
            if (pointer == nullptr) return 0;
            return getModuleProperties(*static_cast<ModuleProperties*>(pointer)) ? 1 : 0;
        case DispatchOp_IsIdle:
            return hasPendingEvents() ? 0 : 1;
        default:
            return 0;
    }
}

extern "C" int32_t dispatcherEntry(ModuleStruct* record, int32_t opcode, int32_t index, int32_t value,
                                   void* pointer, float opt) {
    ModuleBase* module = ModuleBase::from(record);
    if (module == nullptr) return 0;
    if (opcode == DispatchOp_Close) {
        module->dispatch(opcode, index, value, pointer, opt);
        delete module;
        return 1;
    }
    return module->dispatch(opcode, index, value, pointer, opt);
}

extern "C" void processEntry(ModuleStruct* record, int32_t offset, int32_t frames) {
    ModuleBase* module = ModuleBase::from(record);
    // A negative offset or count, or one whose end overflows, names no
    // samples of any buffer: such a call is ignored outright.
    if (module == nullptr || offset < 0 || frames < 0 || frames > INT32_MAX - offset) return;
    // The meter's bits must not depend on the rounding or flush modes the
    // host's audio thread happens to run in.
    const FloatEnvironmentGuard defaultEnvironment;
    module->processBlock(offset, frames);
}

}  // namespace levelscope
