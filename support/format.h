// printf-style formatting into a std::string, for the messages and trace
// lines that are mostly numbers. The compiler checks each pattern against
// its arguments as it does for printf.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// On MinGW the "printf" archetype checks the Microsoft runtime's patterns
// (no %zu), while C++ programs there get the GNU-compatible vsnprintf that
// "gnu_printf" describes; clang knows only "printf", which is the GNU one
// everywhere else.
#if defined(__MINGW32__)
#define LEVELSCOPE_PRINTF_PATTERN(pattern, first) __attribute__((format(gnu_printf, pattern, first)))
#else
#define LEVELSCOPE_PRINTF_PATTERN(pattern, first) __attribute__((format(printf, pattern, first)))
#endif

namespace levelscope {

// Longer results are cut at 511 characters: every use is one line.
inline std::string format(const char* pattern, ...) LEVELSCOPE_PRINTF_PATTERN(1, 2);
inline std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

}  // namespace levelscope
