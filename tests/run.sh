#!/usr/bin/env bash
# Builds trelvan and runs all of its tests, in stages (tests/stages.sh) that run side by
# side as far as what each reads allows (tests/stages.mk, run by GNU make):
#   configure       configure-only checks of what the build does with a packager's flags
#                   and with what the compiler and linker can do (tests/configure.sh);
#   checks          the documents: figures in doc/benchmark.md alone, the build's variables
#                   in doc/building.md, the links between the pages (tests/documents.sh);
#   release-build   the release build with its tests, and the test locales;
#   release         its unit tests, the end-to-end table on the machine's /etc/hosts and
#                   in a private network namespace with its own DNS server, and the
#                   table again under valgrind's memcheck;
#   clang           the same release build made with clang, and the same tests on it
#                   (memcheck but once, on the release build);
#   shared-runtime  the release build with a shared C++ runtime, on the end-to-end cases
#                   of the machine's /etc/hosts (memory running out among them);
#   sanitize        the same suite built with AddressSanitizer and
#                   UndefinedBehaviorSanitizer;
#   windows         the Windows program, cross-compiled with MinGW-w64: its unit tests
#                   and the same end-to-end table under Wine, and its .zip download
#                   (tests/windows/run.sh);
#   cross-fetch     the C library and GoogleTest of each cross target, fetched once;
#   arm64 armhf s390x ppc64el i386 mips64el
#                   the program cross-built for that target: its unit tests and the
#                   end-to-end table under qemu's user-mode emulation, its seccomp program
#                   installed on this machine's kernel, and its Debian package
#                   (tests/cross/run.sh);
#   deb             the Debian source package built by dpkg-buildpackage and checked by
#                   lintian, its .deb installed into a root of its own, run and removed,
#                   and the same .deb from a second folder (tests/package.sh deb);
#   deb-13          the same package built in a throwaway Debian 13 root, with its
#                   compiler, CMake and lintian, installed and run there, its host test
#                   run there (tests/package_root.sh);
#   artifacts       the release binary's hardening and the .deb against CPack's
#                   (tests/package.sh release);
#   debian-root     a throwaway Debian 12 root made with mmdebstrap;
#   autopkgtest     the package's own tests in it (tests/autopkgtest.sh);
#   reproducible    the same bytes from two builds in two folders (tests/reproducible.sh);
#   modules         Debian 12's name-service modules, their daemons running (nscd, sssd,
#                   nslcd over slapd, winbindd) or stand-ins for them, in a throwaway
#                   root: the same answers with the sandbox as without (tests/modules.sh);
#   modules-13      the same with Debian 13's modules and daemons;
#   oracle          the C library as the oracle of the sandbox's reading of
#                   /etc/nsswitch.conf: the sources it asks, through stand-in modules,
#                   against what the sandbox leaves in reach, on edge cases and a few
#                   thousand mutated distributions' files (tests/oracle/oracle.py),
#                   with this machine's C library and again with Debian 13's in a
#                   throwaway root;
#   fuzz            the libFuzzer target, for TRELVAN_FUZZ_SECONDS (60 by default).
#
#   tests/run.sh [STAGE...]   every stage, or only those named and what they need
#   tests/run.sh --list       the stages' names
#
# On a Debian machine it first installs, through apt-get, whatever is needed and missing
# (tools/packages.sh). Each stage writes its log to build-logs/STAGE.log; the terminal
# shows a line as each starts and ends. A stage that fails prints the cases that failed
# and its log's last lines, and the others are stopped, each tidying what it made.
# Everything else it makes goes into the build folders or into a temporary folder that is
# removed on exit, also after a failure or an interrupt.
#
# It ends with "all: N passed, 0 failed, K skipped", counting what ran: each CTest test,
# each case of the end-to-end runs made outside CTest, each named check of the shell
# stages, and the fuzzing run; every skipped test is named with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."

stages_mk=tests/stages.mk
known=$(sed -nE '/^ALL :=/,/[^\\]$/p' "$stages_mk" | sed -E 's/^ALL :=//; s/\\$//' | tr -s ' \n' ' ')
if [ "${1:-}" = --list ]; then
  echo $known
  exit 0
fi
for stage in "$@"; do
  [[ " $known " == *" $stage "* ]] || { echo "no stage '$stage'; the stages: $known" >&2; exit 2; }
done

source tools/packages.sh

scratch=$(mktemp -d)
# At the end, whatever happened: the network namespaces of tests that CTest killed
# outright when their stage was stopped, the temporary folder (--one-file-system, though a
# stopped stage has unmounted what it mounted), and the folder in /tmp that every user can
# reach, where the copies that cases run as other users read are made (the end-to-end
# runner's stages, the emulators' target roots), which a killed runner cannot remove.
finish() {
  if [ -d /run/trelvan-netns ]; then
    (source tests/e2e/namespace.sh && tidy_namespaces) || true
  fi
  rm -rf --one-file-system "$scratch" "$TRELVAN_E2E_STAGE_PARENT"
}
export TRELVAN_E2E_STAGE_PARENT=$(mktemp -d /tmp/trelvan-run-XXXXXX)
chmod 755 "$TRELVAN_E2E_STAGE_PARENT"
trap finish EXIT
trap 'exit 130' INT TERM
export TMPDIR=$scratch

# Everything the stages need, in one installation.
wanted=(
  cmake:cmake g++:g++ make:make /usr/include/gtest/gtest.h:libgtest-dev
  # The upper-casing is tested in locales built from the sources of Debian's locales package.
  localedef:locales /usr/share/i18n/charmaps/GBK.gz:locales
  ip:iproute2 unbound:unbound valgrind:valgrind
  dpkg-shlibdeps:dpkg-dev man:man-db groff:groff-base lintian:lintian hardening-check:devscripts
  dh:debhelper mmdebstrap:mmdebstrap autopkgtest:autopkgtest
  x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64-win32 "wine:wine64 wine"
  unzip:unzip /usr/share/bash-completion/bash_completion:bash-completion python3:python3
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

export TRELVAN_LOGS=$PWD/build-logs
rm -rf "$TRELVAN_LOGS"
mkdir -p "$TRELVAN_LOGS"
# The stages' own builds use every processor; the stages that run side by side mostly
# wait on one (an emulator, Wine, memcheck, the network of a throwaway root).
parallel=${TRELVAN_STAGE_JOBS:-$(($(nproc) + 2 > 4 ? $(nproc) + 2 : 4))}
echo "running the stages ${*:-$known}, up to $parallel at a time; their logs in build-logs/"

# A stage that fails says so (tests/stage.sh, SIGUSR1), and make is stopped: on SIGTERM
# it stops the stages that are running, and each tidies what it made.
export TRELVAN_RUN_PID=$$
started=$(date +%s)
make -f "$stages_mk" -j "$parallel" -s --no-print-directory "${@:-all}" &
scheduler=$!
failed=no
stop_scheduler() { kill -TERM "$scheduler" 2>/dev/null || true; }
trap 'failed=yes; stop_scheduler' USR1
trap 'stop_scheduler; wait "$scheduler" 2>/dev/null; exit 130' INT TERM HUP
status=0
while :; do
  wait "$scheduler" && status=0 || status=$?
  kill -0 "$scheduler" 2>/dev/null || break
done
trap - USR1
if [ "$status" -ne 0 ] || [ "$failed" = yes ]; then
  echo "the test command failed after $(($(date +%s) - started)) s; the logs are in build-logs/"
  exit 1
fi
echo "every stage passed in $(($(date +%s) - started)) s"

# Every stage stops on a failure, so what is left to count passed or was skipped. A CTest
# total counts its skipped tests too.
cat "$TRELVAN_LOGS"/*.log | awk -f tests/count.awk
