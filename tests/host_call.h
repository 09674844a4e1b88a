// One call a module makes to its host, as a recording host keeps it: the
// integers as passed, the pointer argument as the number it carries (a
// clock, or nothing), and opt compared by its bits, so that the check is
// exact and a NaN matches itself.
#pragma once

#include <cstdint>

#include "support/bits.h"

namespace levelscope {

struct HostCall {
    int32_t opcode;
    int32_t index;
    int32_t value;
    uintptr_t pointer;
    float opt;

    bool operator==(const HostCall& o) const {
        return opcode == o.opcode && index == o.index && value == o.value && pointer == o.pointer &&
               bitsOf(opt) == bitsOf(o.opt);
    }
    bool operator!=(const HostCall& o) const { return !(*this == o); }
};

}  // namespace levelscope
