#!/usr/bin/env bash
# Builds trelvan.exe with the MinGW-w64 cross compiler and tests it under Wine: the unit
# tests, then the end-to-end table with the Windows expected values (CRLF line ends, the
# Windows Sockets error numbers), on the machine's hosts file and in the private network
# namespace of the end-to-end suite. Wine resolves through the host's C library, so the
# namespace's hosts file and DNS server serve the .exe as they serve the Linux program.
#
#   tests/windows/run.sh RUNNER
#
# RUNNER is the Linux build of the end-to-end runner (build/tests/trelvan_e2e).
set -euo pipefail
runner=$(realpath "$1")
cd "$(dirname "$0")/../.."

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
wine64=/usr/lib/wine/wine64
need=()
command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(g++-mingw-w64-x86-64-win32)
[ -x "$wine64" ] || need+=(wine64 wine)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need[@]}" >/dev/null
fi

cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-windows -j "$(nproc)"

# A Wine prefix of this run's own, headless and quiet, its server kept running between
# the tests; only that server is stopped at the end.
prefix=$(mktemp -d /tmp/trelvan-wine-XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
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

export TRELVAN_BIN=$PWD/build-windows/trelvan.exe
export TRELVAN_LAUNCHER=$wine64
export TRELVAN_E2E_PLATFORM=windows
export TRELVAN_E2E_CASES=$PWD/tests/e2e/cases.txt
export TRELVAN_E2E_PASSENV="WINEPREFIX WINEDEBUG WINEDLLOVERRIDES"
export TRELVAN_TEST_LOCPATH=$PWD/build/tests/locales
TRELVAN_E2E_GROUP=host "$runner"
status=0
bash tests/e2e/netns.sh "$runner" || status=$?
[ "$status" -eq 77 ] && status=0  # skipped, and said why
exit "$status"
