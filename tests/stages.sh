#!/usr/bin/env bash
# The stages of the test command, one a name: tests/stages.mk says which stage needs
# which, and tests/stage.sh runs each with its own log. Run from the top of the tree,
# with TMPDIR the test command's own temporary folder.
#
#   tests/stages.sh STAGE
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/checks.sh
# The processor time the stage took, its own and its children's, at the end of its log.
trap 'echo "processor time (user, system: the script, then its children):"; times' EXIT

jobs=$(nproc)
# The locales that the release build makes for its tests (release-build), which every
# build of the same byte order reads instead of making its own.
locales=$PWD/build/tests/locales
# The C libraries and GoogleTest of the cross targets, fetched once for all of them.
export TRELVAN_APT_STATE=$PWD/build-cross-apt
# The Debian 12 root of the package's own tests, made beside the package's build.
debian_root=$TMPDIR/debian-12-root

cross_triplet() {
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    s390x) echo s390x-linux-gnu ;;
    ppc64el) echo powerpc64le-linux-gnu ;;
    i386) echo i686-linux-gnu ;;
    mips64el) echo mips64el-linux-gnuabi64 ;;
  esac
}

# Runs CTest on a build folder, and says what it skipped and why.
run_ctest() {  # run_ctest BUILD_DIR [CTEST_ARGUMENT...]
  local build=$1
  shift
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
  ctest_skips "$build"
}

case $1 in
  configure)
    bash tests/configure.sh
    ;;
  checks)
    bash tests/documents.sh
    ;;
  release-build)
    cmake --preset release -DTRELVAN_BUILD_TESTS=ON >/dev/null
    cmake --build --preset release -j "$jobs"
    echo "making the test locales in $locales"
    sh tests/make_locales.sh "$locales"
    ;;
  release)
    run_ctest build
    ;;
  clang)
    cmake --preset clang -DTRELVAN_TEST_LOCPATH="$locales" >/dev/null
    cmake --build --preset clang -j "$jobs"
    # memcheck reads the machine code, not the compiler's: the release build's run is
    # the one that counts.
    run_ctest build-clang -LE memcheck
    ;;
  shared-runtime)
    cmake --preset shared-cxx-runtime >/dev/null
    cmake --build --preset shared-cxx-runtime -j "$jobs" --target trelvan
    TRELVAN_BIN=$PWD/build-shared-runtime/trelvan TRELVAN_E2E_CASES=$PWD/tests/e2e/cases.txt \
      TRELVAN_E2E_NSSDIR=$PWD/build/tests TRELVAN_E2E_GROUP=host build/tests/trelvan_e2e
    ;;
  sanitize)
    cmake --preset sanitize -DTRELVAN_TEST_LOCPATH="$locales" >/dev/null
    cmake --build --preset sanitize -j "$jobs"
    run_ctest build-sanitize
    echo "a sanitizer build as a developer makes one (-fsanitize=address in CMAKE_CXX_FLAGS): an end-to-end case"
    cmake -S . -B build-asan-flags -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-fsanitize=address \
      -DTRELVAN_BUILD_TESTS=OFF >/dev/null
    cmake --build build-asan-flags -j "$jobs" --target trelvan
    TRELVAN_BIN=$PWD/build-asan-flags/trelvan TRELVAN_E2E_CASES=$PWD/tests/e2e/cases.txt \
      TRELVAN_E2E_NSSDIR=$PWD/build/tests TRELVAN_E2E_GROUP=host \
      build/tests/trelvan_e2e --gtest_filter='*/forward_localhost:*/reverse_dotted'
    ;;
  windows)
    bash tests/windows/run.sh build/tests/trelvan_e2e
    ;;
  cross-fetch)
    bash tools/target-root.sh --fetch $(for arch in arm64 armhf s390x ppc64el i386 mips64el; do
      cross_triplet "$arch"
    done)
    ;;
  arm64 | armhf | s390x | ppc64el | i386 | mips64el)
    TRELVAN_NATIVE_LOCPATH=$locales bash tests/cross/run.sh "$(cross_triplet "$1")" \
      build/tests/trelvan_e2e
    ;;
  deb)
    bash tests/package.sh deb build
    ;;
  artifacts)
    bash tests/package.sh release build
    ;;
  debian-root)
    bash tests/autopkgtest.sh --make-root "$debian_root"
    ;;
  autopkgtest)
    bash tests/autopkgtest.sh build-deb "$debian_root"
    ;;
  reproducible)
    bash tests/reproducible.sh
    ;;
  modules)
    cmake --preset no-sandbox >/dev/null
    cmake --build --preset no-sandbox -j "$jobs" --target trelvan
    bash tests/modules.sh build build-nosandbox bookworm
    ;;
  modules-13)
    # A build without the sandbox of its own: the stage modules builds build-nosandbox at
    # the same time.
    cmake --preset no-sandbox -B build-nosandbox-13 >/dev/null
    cmake --build build-nosandbox-13 -j "$jobs" --target trelvan
    bash tests/modules.sh build build-nosandbox-13 trixie
    ;;
  deb-13)
    bash tests/package_root.sh trixie build-deb-13
    ;;
  fuzz)
    seconds=${TRELVAN_FUZZ_SECONDS:-60}
    echo "fuzzing for $seconds s"
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$jobs"
    mkdir -p "$TMPDIR/findings"
    TRELVAN_TEST_LOCPATH=$locales build-fuzz/tests/trelvan_fuzz \
      -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix=build-fuzz/ "$TMPDIR/findings" tests/fuzz/corpus 2>build-fuzz/fuzz.log || {
      tail -n 40 build-fuzz/fuzz.log
      echo "the fuzzer found a fault; its input is in build-fuzz/"
      exit 1
    }
    grep -E '^stat::number_of_executed_units|^Done' build-fuzz/fuzz.log
    echo "fuzz: 1 passed, 0 failed"
    ;;
  oracle)
    # The machine's C library, then Debian 13's in a throwaway root (oracle-13).
    python3 tests/oracle/oracle.py --suite trixie build build-oracle
    ;;
  *)
    echo "no stage $1" >&2
    exit 2
    ;;
esac
