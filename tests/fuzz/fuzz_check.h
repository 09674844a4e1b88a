// How the fuzzer reports: a failed check prints what the host saw and
// aborts, which libFuzzer reports as a crash and saves the input that led to
// it; LEVELSCOPE_FUZZ_TRACE=1 prints every host action, to read a finding by.
#pragma once

#include <cstdio>

namespace levelscope::fuzz {

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...);

extern bool tracing;

}  // namespace levelscope::fuzz

#define TRACE(...)                                                          \
    do {                                                                    \
        if (::levelscope::fuzz::tracing) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

#define CHECK(cond, ...)                                  \
    do {                                                  \
        if (!(cond)) ::levelscope::fuzz::fail(__VA_ARGS__); \
    } while (0)
