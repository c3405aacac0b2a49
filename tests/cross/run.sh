#!/usr/bin/env bash
# Cross-builds trelvan for another Linux architecture and tests it under qemu's user-mode
# emulation: the unit tests, then the end-to-end table (groups host, ns and noserver)
# with the native runner and the emulated binary under test, then the Debian package,
# whose architecture and dependency are checked, and whose program is unpacked into the
# target's root and run.
#
#   tests/cross/run.sh TRIPLET RUNNER
#
# TRIPLET names a toolchain file, cmake/toolchains/TRIPLET.cmake (aarch64-linux-gnu,
# arm-linux-gnueabihf, s390x-linux-gnu, powerpc64le-linux-gnu, i686-linux-gnu,
# mips64el-linux-gnuabi64); RUNNER is the native end-to-end runner
# (build/tests/trelvan_e2e).
set -euo pipefail
triplet=$1
runner=$(realpath "$2")
cd "$(dirname "$0")/../.."
source tools/packages.sh
qemu=/usr/bin/$(sed -nE 's/^set\(TRELVAN_QEMU (.*)\)$/\1/p' "cmake/toolchains/$triplet.cmake")
install_missing "$triplet-g++:g++-$triplet" "$qemu:qemu-user" /usr/src/googletest:libgtest-dev \
  dpkg-architecture:dpkg-dev
arch=$(dpkg-architecture -t"$triplet" -qDEB_HOST_ARCH 2>/dev/null)
build=$PWD/build-$arch
root=$build/target-root

bash tools/target-root.sh "$triplet" "$root"
options=()
# Locale files are in the target's byte order: a little-endian target reads the native
# build's, where TRELVAN_NATIVE_LOCPATH names them, rather than making its own.
if [ -n "${TRELVAN_NATIVE_LOCPATH:-}" ] &&
  [ "$(dpkg-architecture -a"$arch" -qDEB_HOST_ARCH_ENDIAN 2>/dev/null)" = little ]; then
  options+=(-DTRELVAN_TEST_LOCPATH="$TRELVAN_NATIVE_LOCPATH")
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$triplet.cmake" \
  -DTRELVAN_TARGET_ROOT="$root" "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
# The unit tests write the target's seccomp program out, which qemu cannot install; the
# native build's unit test installs it on this machine's kernel.
program=$build/seccomp-program.txt
rm -f "$program"
TRELVAN_FILTER_PROGRAM_OUT=$program ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
source tests/checks.sh
ctest_skips "$build"
# Where this machine runs the target's programs natively (i386 on x86-64), the program is
# installed by the target's own unit test too, through the target's loader: the trap and
# the handler that make i386's unix sockets refusable run nowhere else.
loader=$root/lib/ld-linux.so.2
if [ "$arch" = i386 ] && [ -x "$loader" ] && "$loader" --version >/dev/null 2>&1; then
  multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  "$loader" --library-path "$root/lib/$multiarch:$root/usr/lib/$multiarch" \
    "$build/tests/trelvan_tests" --gtest_filter=SystemCallFilter.TheKernelRefusesUnixSocketsWithTheProgram
elif [ "$arch" = i386 ]; then
  echo "skipped: $arch's unix sockets refused natively: this machine does not run $arch's programs"
fi
if [ -f "$program" ]; then
  TRELVAN_FILTER_PROGRAMS=$program "$(dirname "$runner")/trelvan_tests" \
    --gtest_filter=SystemCallFilter.TheKernelTakesEachCrossBuildsProgram
else
  echo "skipped: $arch's seccomp program: there is none for this architecture"
fi

# Run as root, the program's lookup takes another identity (doc/sandbox.md), and the
# emulator, which then loads the name-service modules from the target's root, with it: a
# copy of that root that every user can read, wherever the build folder is.
run_root=$(mktemp -d "${TRELVAN_E2E_STAGE_PARENT:-/tmp}/trelvan-target-root-XXXXXX")
trap 'rm -rf "$run_root"' EXIT
chmod 755 "$run_root"
cp -a "$root/." "$run_root"

export TRELVAN_BIN=$build/trelvan
# execve does not search PATH: the emulator by its full path.
export TRELVAN_LAUNCHER="$qemu -L $run_root"
export TRELVAN_E2E_CASES=$PWD/tests/e2e/cases.txt
export TRELVAN_TEST_LOCPATH=$(sed -nE 's/^TRELVAN_TEST_LOCPATH:PATH=(.*)$/\1/p' "$build/CMakeCache.txt")
export TRELVAN_E2E_NSSDIR=$build/tests
# The emulator would take LD_PRELOAD for itself; this hands it to the emulated program.
export TRELVAN_E2E_PRELOAD=QEMU_SET_ENV=LD_PRELOAD
export TRELVAN_E2E_NO_SANDBOX="qemu's user-mode emulation does not pass Landlock's calls to the kernel"
export TRELVAN_E2E_FOREIGN_LOADER="the emulated loader looks for modules in the target's root, not in the machine's folders"
# qemu reports the signal that ended the emulated program; the program itself says nothing.
export TRELVAN_E2E_LAUNCHER_NOTICE='qemu: uncaught target signal [0-9]+ \([A-Za-z ]+\)( - core dumped)?'
TRELVAN_E2E_GROUP=host "$runner"
status=0
bash tests/e2e/netns.sh "$runner" || status=$?
[ "$status" -eq 77 ] && status=0  # skipped, and said why

(cd "$build" && rm -f trelvan_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/trelvan_*_"$arch".deb)
check "$arch package: Architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
# The target's C library, by its plain name: neither the machine's nor an arch-qualified one.
check "$arch package: Depends" yes \
  "$(dpkg-deb -f "$deb" Depends | grep -qxE 'libc6 \(>= [0-9.]+\)' && echo yes || echo no)"
check "$arch package: lintian: no error, no warning" "" "$(lintian_complaints "$deb")"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked" "$run_root"' EXIT
dpkg-deb -x "$deb" "$unpacked"
check "$arch package: the unpacked trelvan localhost" "127.0.0.1" \
  "$($qemu -L "$run_root" "$unpacked/usr/bin/trelvan" localhost)"
checks_summary "$arch"
exit "$status"
