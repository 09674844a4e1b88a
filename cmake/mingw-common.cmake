# What both MinGW-w64 cross builds share; the file that includes this one
# sets LEVELSCOPE_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first. The posix
# thread model is the one whose C++ runtime has std::mutex, which GoogleTest
# needs; its thread library is linked in statically like the rest of the
# runtime.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${LEVELSCOPE_MINGW_TRIPLE}-gcc-posix ${LEVELSCOPE_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${LEVELSCOPE_MINGW_TRIPLE}-g++-posix ${LEVELSCOPE_MINGW_TRIPLE}-g++ REQUIRED)
# The version resource of the DLL and the host goes through windres.
find_program(CMAKE_RC_COMPILER NAMES ${LEVELSCOPE_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${LEVELSCOPE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and libgcc are linked in, so the DLL and the test programs
# run on a bare system (or a bare Wine prefix) with nothing beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, in a prefix created on first use: the
# build's own, unless LEVELSCOPE_WINE_PREFIX names one that several builds
# share (the test stages do, since making a prefix costs half a minute).
if(NOT LEVELSCOPE_WINE_PREFIX)
  set(LEVELSCOPE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${LEVELSCOPE_WINE_PREFIX})
