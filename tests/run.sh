#!/usr/bin/env bash
# Builds trelvan and runs all of its tests:
#   0. configure-only checks of what the build does with a packager's flags and with what
#      the compiler and linker can do (tests/configure.sh);
#   1. the release build: unit tests, the end-to-end table on the machine's /etc/hosts and
#      in a private network namespace with its own DNS server, and the table again under
#      valgrind's memcheck;
#   2. the same release build made with clang, and the same tests on it; the release
#      build with a shared C++ runtime, on the end-to-end cases of the machine's
#      /etc/hosts (memory running out among them);
#   3. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. the Windows program, cross-compiled with MinGW-w64: its unit tests and the same
#      end-to-end table under Wine, and its .zip download (tests/windows/run.sh);
#   5. the program cross-built for arm64, armhf, s390x, ppc64el, i386 and mips64el: its
#      unit tests and the end-to-end table under qemu's user-mode emulation, its seccomp
#      program installed on this machine's kernel, and its Debian package
#      (tests/cross/run.sh);
#   6. the release artifacts: the binary's hardening, the Debian source package built by
#      dpkg-buildpackage and checked by lintian, its .deb installed into a root of its
#      own, run and removed (tests/package.sh), the package's own tests (autopkgtest) in
#      a throwaway Debian 12 root (tests/autopkgtest.sh), and the same bytes from two
#      builds in two folders (tests/reproducible.sh);
#   7. the libFuzzer target, for TRELVAN_FUZZ_SECONDS (60 by default).
# On a Debian machine it first installs, through apt-get, whatever is needed and missing
# (tools/packages.sh). Everything else it makes goes into the build folders or into a
# temporary folder that is removed on exit, also after a failure or an interrupt.
#
# It ends with "all: N passed, 0 failed, K skipped", counting what ran: each CTest test,
# each case of the end-to-end runs made outside CTest, each named check of the shell
# stages, and the fuzzing run; every skipped test is named with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/packages.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
export TMPDIR=$scratch

# Everything the stages below need, in one installation.
wanted=(
  cmake:cmake g++:g++ make:make /usr/include/gtest/gtest.h:libgtest-dev
  # The upper-casing is tested in locales built from the sources of Debian's locales package.
  localedef:locales /usr/share/i18n/charmaps/GBK.gz:locales
  ip:iproute2 unbound:unbound valgrind:valgrind
  dpkg-shlibdeps:dpkg-dev man:man-db groff:groff-base lintian:lintian hardening-check:devscripts
  dh:debhelper mmdebstrap:mmdebstrap autopkgtest:autopkgtest
  x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64-win32 "wine:wine64 wine"
  unzip:unzip /usr/share/bash-completion/bash_completion:bash-completion
  aarch64-linux-gnu-g++:g++-aarch64-linux-gnu arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf
  s390x-linux-gnu-g++:g++-s390x-linux-gnu powerpc64le-linux-gnu-g++:g++-powerpc64le-linux-gnu
  i686-linux-gnu-g++:g++-i686-linux-gnu mips64el-linux-gnuabi64-g++:g++-mips64el-linux-gnuabi64
  /usr/bin/qemu-aarch64:qemu-user
)
echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' \
  >"$scratch/fuzz-probe.cpp"
clang++ -fsanitize=fuzzer,address,undefined "$scratch/fuzz-probe.cpp" \
  -o "$scratch/fuzz-probe" 2>/dev/null || wanted+=(":clang libclang-rt-dev")
install_missing "${wanted[@]}"

jobs=$(nproc)
log=$scratch/log
triplets=(aarch64-linux-gnu arm-linux-gnueabihf s390x-linux-gnu powerpc64le-linux-gnu
  i686-linux-gnu mips64el-linux-gnuabi64)
stage_number=0
# The stages written out below, and one for each cross target.
stage_count=$(($(grep -c '^stage "' "$0") + ${#triplets[@]}))
stage() {
  stage_number=$((stage_number + 1))
  echo "== [$stage_number/$stage_count] $* ($(date +%H:%M:%S))"
}

source tests/checks.sh
# Runs CTest on a build folder, and says what it skipped and why.
run_ctest() {  # run_ctest BUILD_DIR
  ctest --test-dir "$1" --output-on-failure -j "$jobs" | tee -a "$log"
  ctest_skips "$1" | tee -a "$log"
}

stage "configuration checks"
bash tests/configure.sh | tee -a "$log"

stage "release build"
cmake --preset release -DTRELVAN_BUILD_TESTS=ON >/dev/null
cmake --build --preset release -j "$jobs"
run_ctest build

stage "release build with clang"
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"
run_ctest build-clang

stage "the release build with a shared C++ runtime: the cases of the machine's /etc/hosts"
cmake --preset shared-cxx-runtime >/dev/null
cmake --build --preset shared-cxx-runtime -j "$jobs" --target trelvan
TRELVAN_BIN=$PWD/build-shared-runtime/trelvan TRELVAN_E2E_CASES=$PWD/tests/e2e/cases.txt \
  TRELVAN_E2E_NSSDIR=$PWD/build/tests TRELVAN_E2E_GROUP=host build/tests/trelvan_e2e | tee -a "$log"

stage "sanitizers"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
run_ctest build-sanitize
echo "a sanitizer build as a developer makes one (-fsanitize=address in CMAKE_CXX_FLAGS): an end-to-end case"
cmake -S . -B build-asan-flags -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-fsanitize=address \
  -DTRELVAN_BUILD_TESTS=OFF >/dev/null
cmake --build build-asan-flags -j "$jobs" --target trelvan
TRELVAN_BIN=$PWD/build-asan-flags/trelvan TRELVAN_E2E_CASES=$PWD/tests/e2e/cases.txt \
  TRELVAN_E2E_NSSDIR=$PWD/build/tests TRELVAN_E2E_GROUP=host \
  build/tests/trelvan_e2e --gtest_filter='*/forward_localhost:*/reverse_dotted' | tee -a "$log"

stage "the Windows program under Wine"
bash tests/windows/run.sh build/tests/trelvan_e2e 2>&1 | tee -a "$log"

for triplet in "${triplets[@]}"; do
  stage "$triplet under qemu"
  bash tests/cross/run.sh "$triplet" build/tests/trelvan_e2e 2>&1 | tee -a "$log"
done

stage "the release artifacts: hardening, the Debian package"
bash tests/package.sh build | tee -a "$log"

stage "the Debian package's own tests (autopkgtest) in a throwaway Debian 12 root"
bash tests/autopkgtest.sh build-deb | tee -a "$log"

stage "the release artifacts: the same bytes from two folders"
bash tests/reproducible.sh | tee -a "$log"

seconds=${TRELVAN_FUZZ_SECONDS:-60}
stage "fuzzing for $seconds s"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
mkdir -p "$scratch/findings"
TRELVAN_TEST_LOCPATH=$PWD/build/tests/locales build-fuzz/tests/trelvan_fuzz \
  -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$scratch/findings" tests/fuzz/corpus 2>build-fuzz/fuzz.log &
fuzzer=$!
# A line every twenty seconds, so that a long run does not look stuck.
waited=0
while kill -0 "$fuzzer" 2>/dev/null; do
  sleep 1
  waited=$((waited + 1))
  [ $((waited % 20)) -ne 0 ] ||
    echo "fuzzing: $(grep -aoE '^#[0-9]+' build-fuzz/fuzz.log | tail -n 1 | tr -d '#') inputs so far"
done
wait "$fuzzer" || {
  tail -n 40 build-fuzz/fuzz.log
  echo "the fuzzer found a fault; its input is in build-fuzz/"
  exit 1
}
grep -E '^stat::number_of_executed_units|^Done' build-fuzz/fuzz.log
echo "fuzz: 1 passed, 0 failed" | tee -a "$log"

# Every stage above stops the script on a failure, so what is left to count passed or
# was skipped. A CTest total counts its skipped tests too.
awk -f tests/count.awk "$log"
