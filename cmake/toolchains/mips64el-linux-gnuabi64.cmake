# Cross-compiles trelvan for mips64el with Debian's cross compiler (package g++-mips64el-linux-gnuabi64);
# its programs run under qemu-user (qemu-mips64el):
#   cmake -S . -B build-mips64el -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips64el-linux-gnuabi64.cmake
set(TRELVAN_TRIPLET mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(TRELVAN_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
