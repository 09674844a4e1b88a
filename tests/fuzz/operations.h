// Plays a script (script.h) against the fuzzing host: one function per
// operation, looked up in a table by the operation's byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace levelscope::fuzz {

void play(const uint8_t* data, size_t size);

}  // namespace levelscope::fuzz
