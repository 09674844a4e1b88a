// One entry of a module's pin table: ties a pin index to the module variable
// it drives and carries the pin's current status.
#pragma once

#include <cstdint>

#include "levelscope/module_abi.h"

namespace levelscope {

class ModuleBase;

// Hosts of this format pass small integers (a sample clock, a pin index) in
// pointer arguments and in an event's pointer field. They travel through
// uintptr_t both ways, so that neither side ever dereferences them and
// 64-bit builds keep the low 32 bits exactly.
inline void* valueAsPointer(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }
inline uintptr_t pointerAsValue(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Data type given to pins that have no declaration to copy (a module that
// declares none while the host holds some): status changes on them write
// nothing.
constexpr int32_t kInertDataType = -1;

class Pin {
public:
    void init(ModuleBase& module, int32_t index, int32_t dataType, void* variable);

    int32_t getStatus() const { return status_; }
    int32_t getDataType() const { return dataType_; }
    int32_t getIndex() const { return index_; }
    void* getVariable() const { return variable_; }

    // Stores the status, writes the value into the variable as the data
    // type asks, tells the module, and lets a OneShot lapse back to Static.
    void applyStatusChange(int32_t newStatus, int32_t value);

    // Reports a status to the host without touching this pin's own.
    void transmitStatus(uint32_t clock, int32_t status);

    // The sample of an audio pin's current buffer at the module's clock, or
    // 0.0 when that sample lies outside what the running process call
    // covers (and always outside a process call).
    float currentValue();

private:
    void* variable_ = nullptr;
    ModuleBase* module_ = nullptr;
    int32_t index_ = 0;
    int32_t status_ = PinStatus_Static;
    int32_t dataType_ = kInertDataType;
};

}  // namespace levelscope
