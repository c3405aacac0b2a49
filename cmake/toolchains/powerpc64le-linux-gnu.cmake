# Cross-compiles trelvan for ppc64el with Debian's cross compiler (package g++-powerpc64le-linux-gnu);
# its programs run under qemu-user (qemu-ppc64le):
#   cmake -S . -B build-ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc64le-linux-gnu.cmake
set(TRELVAN_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(TRELVAN_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
