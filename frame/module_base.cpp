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
      routine_(&ModuleBase::emptyRoutine) {
    std::memset(&record_, 0, sizeof record_);
    record_.dispatcher = &dispatcherEntry;
    record_.object = this;
    record_.one = 1;
    record_.process = &processEntry;
    record_.magic = LEVELSCOPE_MODULE_MAGIC;
}

ModuleBase* ModuleBase::from(ModuleStruct* record) {
    if (record == nullptr || record->magic != LEVELSCOPE_MODULE_MAGIC) return nullptr;
    return static_cast<ModuleBase*>(record->object);
}

int32_t ModuleBase::callHost(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    if (hostCallback_ == nullptr) return 0;
    return hostCallback_(&record_, opcode, index, value, pointer, opt);
}

void ModuleBase::emptyRoutine(int32_t, int32_t) {}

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

Pin* ModuleBase::getPin(int32_t index) {
    if (index < 0 || index >= pinCount_) return nullptr;
    return &pins_[index];
}

namespace {

// One handler per dispatcher opcode, in opcode order. Records the host
// passes by address are only used when present.
using OpcodeHandler = int32_t (*)(ModuleBase&, int32_t index, int32_t value, void* pointer, float opt);

int32_t answer(bool yes) { return yes ? 1 : 0; }

constexpr OpcodeHandler kDispatchTable[DispatchOp_Count] = {
    /* Open */ [](ModuleBase& m, int32_t, int32_t, void*, float) { return m.open(), 0; },
    // dispatcherEntry deletes the instance after this: its destructor is
    // all the closing there is.
    /* Close */ [](ModuleBase&, int32_t, int32_t, void*, float) { return 0; },
    /* SetSampleRate */ [](ModuleBase& m, int32_t, int32_t, void*, float opt) { return m.setSampleRate(opt), 0; },
    /* SetBlockSize */ [](ModuleBase& m, int32_t, int32_t value, void*, float) { return m.setBlockSize(value), 0; },
    // Optional queries no module of ours answers: "not supported".
    /* OptionalQuery4 */ [](ModuleBase&, int32_t, int32_t, void*, float) { return 0; },
    /* OptionalQuery5 */ [](ModuleBase&, int32_t, int32_t, void*, float) { return 0; },
    /* GetPinProperties */
    [](ModuleBase& m, int32_t index, int32_t, void* p, float) {
        return answer(p != nullptr && m.getPinProperties(index, *static_cast<PinProperties*>(p)));
    },
    /* AddEvent */
    [](ModuleBase& m, int32_t, int32_t, void* p, float) {
        if (p != nullptr) m.addEvent(*static_cast<const Event*>(p));
        return 0;
    },
    /* Resume */ [](ModuleBase& m, int32_t, int32_t, void*, float) { return m.resume(), 0; },
    /* GetModuleProperties */
    [](ModuleBase& m, int32_t, int32_t, void* p, float) {
        return answer(p != nullptr && m.getModuleProperties(*static_cast<ModuleProperties*>(p)));
    },
    /* IsIdle */ [](ModuleBase& m, int32_t, int32_t, void*, float) { return answer(!m.hasPendingEvents()); },
};

}  // namespace

int32_t ModuleBase::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    // Compared unsigned: a negative opcode is just another unknown one.
    const auto slot = static_cast<uint32_t>(opcode);
    if (slot >= static_cast<uint32_t>(DispatchOp_Count)) return 0;
    return kDispatchTable[slot](*this, index, value, pointer, opt);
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
