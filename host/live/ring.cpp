/*
 * Wraps a libjack ring buffer held as a void pointer, so the header needs no JACK include; rb
 * casts it back for each call.
 */
#include "host/live/ring.h"

#include <jack/ringbuffer.h>

namespace levelscope::host {

namespace {
jack_ringbuffer_t* rb(void* ring) { return static_cast<jack_ringbuffer_t*>(ring); }
}  // namespace

Ring::Ring(size_t bytes) : ring_(jack_ringbuffer_create(bytes)) {
    // A failed mlock is ignored: the ring still works, only without locked pages.
    if (ring_ != nullptr) jack_ringbuffer_mlock(rb(ring_));
}

Ring::~Ring() {
    if (ring_ != nullptr) jack_ringbuffer_free(rb(ring_));
}

size_t Ring::writeSpace() const { return jack_ringbuffer_write_space(rb(ring_)); }
size_t Ring::readSpace() const { return jack_ringbuffer_read_space(rb(ring_)); }

bool Ring::write(const void* data, size_t bytes) {
    // Space is checked first so a write is all or nothing. read and peek do the same for their
    // bytes, and peek leaves the data in the ring.
    if (jack_ringbuffer_write_space(rb(ring_)) < bytes) return false;
    jack_ringbuffer_write(rb(ring_), static_cast<const char*>(data), bytes);
    return true;
}

bool Ring::read(void* data, size_t bytes) {
    if (jack_ringbuffer_read_space(rb(ring_)) < bytes) return false;
    jack_ringbuffer_read(rb(ring_), static_cast<char*>(data), bytes);
    return true;
}

bool Ring::peek(void* data, size_t bytes) const {
    if (jack_ringbuffer_read_space(rb(ring_)) < bytes) return false;
    jack_ringbuffer_peek(rb(ring_), static_cast<char*>(data), bytes);
    return true;
}

}  // namespace levelscope::host
