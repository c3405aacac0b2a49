#!/usr/bin/env bash
# Builds trelvan.exe with the MinGW-w64 cross compiler and tests it under Wine: the unit
# tests, then the end-to-end table with the Windows expected values (CRLF line ends, the
# Windows Sockets error numbers), on the machine's hosts file and in the private network
# namespace of the end-to-end suite. Wine resolves through the host's C library, so the
# namespace's hosts file and DNS server serve the .exe as they serve the Linux program.
#
#   tests/windows/run.sh RUNNER
#
# RUNNER is the Linux build of the end-to-end runner (build/tests/trelvan_e2e). Last, the
# Windows download (cpack -G ZIP) is unpacked into a fresh folder and its program run.
set -euo pipefail
runner=$(realpath "$1")
cd "$(dirname "$0")/../.."

source tools/packages.sh
install_missing x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64-win32 "wine:wine64 wine" \
  unzip:unzip

cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-windows -j "$(nproc)"
# Wine's 64-bit loader, as the toolchain file found it.
wine64=$(sed -nE 's/^TRELVAN_WINE64:[A-Z]+=(.*)$/\1/p' build-windows/CMakeCache.txt)
[ -x "$wine64" ] || { echo "Wine's wine64 was not found (Debian package wine64)"; exit 1; }

# A Wine prefix of this run's own, headless and quiet, its server kept running between
# the tests; only that server is stopped at the end.
prefix=$(mktemp -d -t trelvan-wine-XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Whatever Wine writes for the desktop, or keeps in a temporary folder, stays in the prefix.
export XDG_CONFIG_HOME=$prefix/xdg-config XDG_DATA_HOME=$prefix/xdg-data \
  XDG_CACHE_HOME=$prefix/xdg-cache TMPDIR=$prefix/tmp
mkdir -p "$TMPDIR"
unset DISPLAY
stop_wine() { wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
trap stop_wine EXIT
# This order leaves one set of Wine's own service processes; the other way round leaves
# two, and every run stalls for seconds.
wineboot --init >/dev/null 2>&1
wineserver -w
wineserver -p
# The first program started brings Wine's service processes up, and they keep whatever
# standard output it had; let that be /dev/null rather than a test's pipe.
"$wine64" build-windows/trelvan.exe -? >/dev/null 2>&1

ctest --test-dir build-windows --output-on-failure -j "$(nproc)"
source tests/checks.sh
ctest_skips build-windows

export TRELVAN_BIN=$PWD/build-windows/trelvan.exe
export TRELVAN_LAUNCHER=$wine64
export TRELVAN_E2E_PLATFORM=windows
export TRELVAN_E2E_CASES=$PWD/tests/e2e/cases.txt
export TRELVAN_E2E_PASSENV="WINEPREFIX WINEDEBUG WINEDLLOVERRIDES XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME TMPDIR"
export TRELVAN_TEST_LOCPATH=$PWD/build/tests/locales
TRELVAN_E2E_GROUP=host "$runner"
status=0
bash tests/e2e/netns.sh "$runner" || status=$?
[ "$status" -eq 77 ] && status=0  # skipped, and said why

# The download as a user gets it: the .zip unpacked into a fresh folder, what it holds,
# and its program on the cases of the group "host".
(cd build-windows && rm -f trelvan-*-win64.zip && cpack -G ZIP >/dev/null 2>&1)
unpacked=$prefix/download
mkdir "$unpacked"
unzip -q build-windows/trelvan-*-win64.zip -d "$unpacked"
exe=$(ls "$unpacked"/trelvan-*-win64/trelvan.exe)
check "the downloaded trelvan.exe: holds the manual, the README and the licence" \
  "LICENSE README.md trelvan.exe trelvan.txt" \
  "$(ls "$(dirname "$exe")" | tr '\n' ' ' | sed 's/ $//')"
checks_summary download
echo "the downloaded trelvan.exe on the cases of the group host:"
TRELVAN_BIN=$exe TRELVAN_E2E_GROUP=host "$runner"
exit "$status"
