// Comparing stamps on the host's 32-bit sample clock, which wraps after
// 2^32 samples (24.9 hours at 48 kHz) while a host may run for days.
#pragma once

#include <cstdint>

#include "frame/planted_faults.h"

namespace levelscope {

// How far stamp lies ahead of clock (negative: behind), read the way
// sequence numbers are in network protocols: the stamps from clock - 2^31
// to clock + 2^31 - 1 map to distinct distances, so a stamp is placed
// correctly across the wrap. The price: a stamp 2^31 or more samples ahead
// counts as behind. Measured from one clock, the distances of any stamps
// are totally ordered, which comparing two stamps with each other is not.
constexpr int32_t clockDistance(uint32_t stamp, uint32_t clock) {
    if constexpr (planted::kPlainClock) {
        const int64_t plain = static_cast<int64_t>(stamp) - static_cast<int64_t>(clock);
        return plain < INT32_MIN ? INT32_MIN : plain > INT32_MAX ? INT32_MAX : static_cast<int32_t>(plain);
    } else {
        return static_cast<int32_t>(stamp - clock);
    }
}

// Serial-number order: a is before b when b lies 1 to 2^31 samples ahead.
constexpr bool clockBefore(uint32_t a, uint32_t b) { return clockDistance(a, b) < 0; }

}  // namespace levelscope
