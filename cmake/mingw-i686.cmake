# Cross-builds the module for 32-bit Windows with Debian's MinGW-w64
# toolchain (package g++-mingw-w64-i686).
set(LEVELSCOPE_MINGW_TRIPLE i686-w64-mingw32)
# i686 makes the top-level levelscope_options add -msse2 -mfpmath=sse, as on
# 32-bit Linux: without it the x87 unit's extended precision would round the
# meter differently.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Everything, GoogleTest included, uses SSE2 arithmetic, the same as the
# 32-bit Linux preset.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
