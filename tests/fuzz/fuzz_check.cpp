/*
 * Holds the switch the TRACE macro reads, and the failure path, which prints a formatted message
 * to stderr and aborts.
 */
#include "fuzz_check.h"

#include <cstdarg>
#include <cstdlib>

namespace levelscope::fuzz {

bool tracing = false;

void fail(const char* format, ...) {
    std::fprintf(stderr, "\n*** levelscope fuzz check failed: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace levelscope::fuzz
