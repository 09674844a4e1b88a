// Conventions for talking to the host through its callback.
#pragma once

#include <cstdint>

#include "levelscope/module_abi.h"

namespace levelscope {

// Hosts of this format pass small integers (a sample clock, a pin index) in
// the pointer argument; they travel through uintptr_t so that neither side
// ever dereferences them and 64-bit builds keep the low 32 bits exactly.
inline void* valueAsPointer(uint32_t value) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

}  // namespace levelscope
