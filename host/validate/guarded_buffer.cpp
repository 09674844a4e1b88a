/*
 * Maps a buffer of whole pages between guard regions, through platform calls.
 */
#include "host/validate/guarded_buffer.h"

#include "host/library/platform.h"

namespace levelscope::host::validate {

GuardedBuffer::GuardedBuffer(size_t floats, size_t guardBytes) : guard_(guardBytes) {
    const size_t page = platform::pageSize();
    // Rounded up to whole pages: 1000 floats at 4096-byte pages take 4096 bytes, so floats() is
    // 1024.
    bytes_ = (floats * sizeof(float) + page - 1) / page * page;
    memory_ = static_cast<float*>(platform::mapGuarded(bytes_, guard_));
}

GuardedBuffer::~GuardedBuffer() { platform::unmapGuarded(memory_, bytes_, guard_); }

}  // namespace levelscope::host::validate
