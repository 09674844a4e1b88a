// Faults planted on purpose, each in a twin of the module that nothing ships:
// the validator's and the fuzzer's checks must catch every one of them, which
// shows that the checks see the fault they were written for. A twin is the
// module built with one LEVELSCOPE_PLANTED_<NAME> definition
// (levelscope_module_twin in cmake/module_twin.cmake); the shipped module is
// built with none, so every flag below is false and the compiler drops the
// planted branches. Production code reads `if constexpr (planted::kName)` at
// the one place the fault lives. docs/ARCHITECTURE.md says how to add one.
#pragma once

namespace levelscope::planted {

#if defined(LEVELSCOPE_PLANTED_PLAIN_CLOCK)
// Stamps compared as plain unsigned numbers, blind to the clock's wrap.
inline constexpr bool kPlainClock = true;
#else
inline constexpr bool kPlainClock = false;
#endif

#if defined(LEVELSCOPE_PLANTED_BLOCK_BOUND)
// The output's sample read anywhere within the announced block size, past
// the buffers of a host that hands in only the frames it processes.
inline constexpr bool kBlockBound = true;
#else
inline constexpr bool kBlockBound = false;
#endif

#if defined(LEVELSCOPE_PLANTED_SERIAL_ORDER)
// The queue kept sorted by comparing stamps with one another in serial
// order, which is no total order once they span 2^31 samples: a late event
// can wait behind a far one.
inline constexpr bool kSerialOrder = true;
#else
inline constexpr bool kSerialOrder = false;
#endif

#if defined(LEVELSCOPE_PLANTED_RESUME_UNORDERED)
// Open and resume move the clock but leave the queue in its old order.
inline constexpr bool kResumeUnordered = true;
#else
inline constexpr bool kResumeUnordered = false;
#endif

}  // namespace levelscope::planted
