// Comparing stamps on the host's 32-bit sample clock, which wraps after
// 2^32 samples (24.9 hours at 48 kHz) while a host may run for days.
#pragma once

#include <cstdint>

namespace levelscope {

// Serial-number order, as sequence numbers are compared in network
// protocols: a is before b when b lies 1 to 2^31 samples ahead of it.
// Within 2^31 - 1 samples of each other and away from the wrap this is the
// plain unsigned comparison; across the wrap it still says what a host
// means. The price: a stamp 2^31 or more samples ahead counts as behind.
#if defined(LEVELSCOPE_PLANTED_PLAIN_CLOCK)
// A planted fault, compiled only into a twin of the module that the fuzz
// stage builds to show that its seeds catch stamps compared plainly.
constexpr bool clockBefore(uint32_t a, uint32_t b) { return a < b; }
#else
constexpr bool clockBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
#endif

}  // namespace levelscope
