/*
 * Rounds a guarded mapping's size and guard up to whole pages. For example, with 4096-byte pages,
 * size 5000 and guard 1 become 8192 and 4096, for a total of 16384.
 */
#include "host/library/guarded_layout.h"

#include <cstdint>

#include "host/library/platform.h"

namespace levelscope::host::platform {

bool guardedLayout(size_t& size, size_t& guard, size_t& total) {
    const size_t page = pageSize();
    if (size > SIZE_MAX - page || guard > SIZE_MAX - page) return false;
    size = (size + page - 1) / page * page;
    guard = (guard + page - 1) / page * page;
    // Comparing guard with half of what remains keeps guard + size + guard from wrapping.
    if (guard > (SIZE_MAX - size) / 2) return false;
    total = guard + size + guard;
    return true;
}

}  // namespace levelscope::host::platform
