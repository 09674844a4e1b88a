# Cross-builds the module for 64-bit Windows with Debian's MinGW-w64
# toolchain (package g++-mingw-w64-x86-64). On x86-64 all floating-point
# arithmetic is SSE2 already, as in the 64-bit Linux build.
set(LEVELSCOPE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
