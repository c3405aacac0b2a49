#!/usr/bin/env bash
# Builds trelvan and runs all of its tests:
#   1. the release build: unit tests, the end-to-end table on the machine's /etc/hosts and
#      in a private network namespace with its own DNS server, and the table again under
#      valgrind's memcheck;
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the Windows program, cross-compiled with MinGW-w64: its unit tests and the same
#      end-to-end table under Wine, and its .zip download (tests/windows/run.sh);
#   4. the program cross-built for arm64, armhf and s390x: its unit tests and the
#      end-to-end table under qemu's user-mode emulation, and its Debian package
#      (tests/cross/run.sh);
#   5. the release artifacts: the binary's hardening, the Debian package checked by
#      lintian, installed with dpkg, run and removed (tests/package.sh), and the same
#      bytes from two builds in two folders (tests/reproducible.sh);
#   6. the libFuzzer target, for TRELVAN_FUZZ_SECONDS (60 by default).
# On a Debian machine it first installs, through apt-get, whatever is needed and missing.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/packages.sh

# Everything the stages below need, in one installation.
wanted=(
  cmake:cmake g++:g++ make:make /usr/include/gtest/gtest.h:libgtest-dev
  # The upper-casing is tested in locales built from the sources of Debian's locales package.
  localedef:locales /usr/share/i18n/charmaps/GBK.gz:locales
  ip:iproute2 unbound:unbound valgrind:valgrind
  dpkg-shlibdeps:dpkg-dev man:man-db groff:groff-base lintian:lintian hardening-check:devscripts
  x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64-win32 "/usr/lib/wine/wine64:wine64 wine"
  unzip:unzip
  aarch64-linux-gnu-g++:g++-aarch64-linux-gnu arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf
  s390x-linux-gnu-g++:g++-s390x-linux-gnu /usr/bin/qemu-aarch64:qemu-user
)
echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' \
  >/tmp/trelvan-fuzz-probe.cpp
clang++ -fsanitize=fuzzer,address,undefined /tmp/trelvan-fuzz-probe.cpp \
  -o /tmp/trelvan-fuzz-probe 2>/dev/null || wanted+=(":clang libclang-rt-dev")
rm -f /tmp/trelvan-fuzz-probe /tmp/trelvan-fuzz-probe.cpp
install_missing "${wanted[@]}"

jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" | tee -a "$log"

echo "== sanitizers"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs" | tee -a "$log"

echo "== the Windows program under Wine"
bash tests/windows/run.sh build/tests/trelvan_e2e | tee -a "$log"

for triplet in aarch64-linux-gnu arm-linux-gnueabihf s390x-linux-gnu; do
  echo "== $triplet under qemu"
  bash tests/cross/run.sh "$triplet" build/tests/trelvan_e2e | tee -a "$log"
done

echo "== the release artifacts: hardening, the Debian package"
bash tests/package.sh build | tee -a "$log"

echo "== the release artifacts: the same bytes from two folders"
bash tests/reproducible.sh | tee -a "$log"

echo "== fuzzing for ${TRELVAN_FUZZ_SECONDS:-60} s"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
findings=$(mktemp -d)
trap 'rm -rf "$findings" "$log"' EXIT
TRELVAN_TEST_LOCPATH=$PWD/build/tests/locales build-fuzz/tests/trelvan_fuzz \
  -max_total_time="${TRELVAN_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$findings" tests/fuzz/corpus 2>build-fuzz/fuzz.log || {
  tail -n 40 build-fuzz/fuzz.log
  echo "the fuzzer found a fault; its input is in build-fuzz/"
  exit 1
}
grep -E '^stat::number_of_executed_units|^Done' build-fuzz/fuzz.log

# Every stage above stops the script on a failure, so what is left to count passed.
passed=$(sed -nE -e 's/.* tests passed, 0 tests failed out of ([0-9]+)$/\1/p' \
  -e 's/^\[  PASSED  \] ([0-9]+) tests?\.$/\1/p' -e 's/^[a-z0-9]+: ([0-9]+) passed, 0 failed$/\1/p' \
  "$log" | awk '{ n += $1 } END { print n + 1 }')
echo "all: $passed passed, 0 failed"
