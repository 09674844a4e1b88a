// The layout of guarded memory (platform::mapGuarded), the same on every
// system: the usable part and both guards in whole pages.
#pragma once

#include <cstddef>

namespace levelscope::host::platform {

// Rounds size and guard up to whole pages of pageSize() and sets total to
// guard + size + guard; false when that overflows.
bool guardedLayout(size_t& size, size_t& guard, size_t& total);

}  // namespace levelscope::host::platform
