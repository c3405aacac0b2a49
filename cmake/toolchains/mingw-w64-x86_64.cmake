# Cross-compiles the Windows console program with Debian's MinGW-w64 toolchain
# (package g++-mingw-w64-x86-64-win32):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRELVAN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRELVAN_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TRELVAN_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TRELVAN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRELVAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built here run under Wine where it is installed: its 64-bit loader, found on PATH
# or in the folders where distributions keep it beside the `wine` front end.
find_program(TRELVAN_WINE64 NAMES wine64
  PATHS /usr/lib/wine /usr/lib64/wine /usr/libexec/wine /opt/wine-stable/bin)
if(TRELVAN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRELVAN_WINE64})
endif()
