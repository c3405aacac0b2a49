# What the toolchain files of the Linux cross builds share. Each sets TRELVAN_TRIPLET (the
# Debian triplet of its cross compiler, package g++-<triplet>), CMAKE_SYSTEM_PROCESSOR and
# TRELVAN_QEMU (qemu's user-mode emulator for the target, package qemu-user), then
# includes this file.
#
# Programs built here run under that emulator: the tests through CTest, and the
# end-to-end table through tests/cross/run.sh. The target's C library comes from
# TRELVAN_TARGET_ROOT when it is given (the target's libc6 unpacked, as
# tools/target-root.sh makes it: its character-set converters and its package
# information, which the Debian package's dependency is worked out from), and from the
# cross compiler's own copy under /usr/<triplet> otherwise.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TRELVAN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TRELVAN_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TRELVAN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable, the tests' too, takes the C++ runtime in, so that an emulated program
# needs nothing of the target but its C library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")

set(TRELVAN_TARGET_ROOT "" CACHE PATH
  "The target's C library unpacked (tools/target-root.sh), for running and packaging")
if(TRELVAN_TARGET_ROOT)
  set(TRELVAN_RUN_ROOT ${TRELVAN_TARGET_ROOT})
else()
  set(TRELVAN_RUN_ROOT /usr/${TRELVAN_TRIPLET})
endif()
find_program(TRELVAN_QEMU_PROGRAM ${TRELVAN_QEMU})
if(TRELVAN_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRELVAN_QEMU_PROGRAM} -L ${TRELVAN_RUN_ROOT})
endif()
