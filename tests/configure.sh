#!/usr/bin/env bash
# Configure-only checks of the build's decisions, each in a folder of its own, removed
# afterwards: what a configuration does with the packager's flags and with what the
# compiler and the linker can do, read from the compile commands it writes.
#
#   tests/configure.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/checks.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# configure NAME [ARGUMENT...]: configures into $work/NAME without the tests; the compile
# commands are then in $work/NAME/compile_commands.json. Fails as CMake fails.
configure() {
  local name=$1
  shift
  cmake -S . -B "$work/$name" -DTRELVAN_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    "$@" >"$work/$name.log" 2>&1
}
# commands NAME: the compile commands of that configuration, one a line.
commands() { grep -E '^ *"command": ' "$work/$1/compile_commands.json"; }
# without NAME PATTERN: the compile commands that lack PATTERN.
without() { commands "$1" | grep -vE -- "$2" || true; }
# twice NAME WORD: the compile commands that hold WORD more than once.
twice() { commands "$1" | grep -E -- " $2 (.* )?$2 " || true; }

configure release -DCMAKE_BUILD_TYPE=Release
check "Release: every compile command fortifies" "" "$(without release -D_FORTIFY_SOURCE=2)"

configure relwithdebinfo -DCMAKE_BUILD_TYPE=RelWithDebInfo
check "RelWithDebInfo: every compile command fortifies" "" \
  "$(without relwithdebinfo -D_FORTIFY_SOURCE=2)"

configure debug -DCMAKE_BUILD_TYPE=Debug
check "Debug: no compile command fortifies (it needs the optimiser)" "" \
  "$(commands debug | grep -F -- -D_FORTIFY_SOURCE || true)"

configure level3 -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG -D_FORTIFY_SOURCE=3"
check "a fortify level in the configuration's flags: kept, and no other" "" \
  "$(without level3 -D_FORTIFY_SOURCE=3; commands level3 | grep -F -- -D_FORTIFY_SOURCE=2 || true)"

# A compiler that defines _FORTIFY_SOURCE itself when it optimises, as Ubuntu's GCC does.
cat >"$work/fortifying-c++" <<'COMPILER'
#!/bin/sh
case " $* " in *" -O"[1-9s]*) exec c++ -D_FORTIFY_SOURCE=3 "$@" ;; esac
exec c++ "$@"
COMPILER
chmod +x "$work/fortifying-c++"
configure fortifying -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$work/fortifying-c++"
check "a compiler that fortifies by itself: no level added" "" \
  "$(commands fortifying | grep -F -- -D_FORTIFY_SOURCE || true)"

CPPFLAGS="-DTRELVAN_PACKAGER_FLAG -Wdate-time" configure cppflags -DCMAKE_BUILD_TYPE=Release
check "CPPFLAGS reach every compile command" "" "$(without cppflags -DTRELVAN_PACKAGER_FLAG)"
CPPFLAGS="-DTRELVAN_PACKAGER_FLAG -Wdate-time" CXXFLAGS="-O2 -DTRELVAN_PACKAGER_FLAG -Wdate-time" \
  configure debhelper -DCMAKE_BUILD_TYPE=None
check "CPPFLAGS already in CXXFLAGS, as debhelper passes them: once each" "" \
  "$(without debhelper -DTRELVAN_PACKAGER_FLAG; twice debhelper -DTRELVAN_PACKAGER_FLAG; twice debhelper -Wdate-time)"

# A developer's sanitizer build, made with CMAKE_CXX_FLAGS rather than the preset: the
# leak checker traces the process, which the filter would refuse.
for sanitizer in address leak; do
  configure "$sanitizer" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-fsanitize=$sanitizer"
  cmake -S . -B "$work/$sanitizer" >"$work/$sanitizer-again.log" 2>&1
  check "-fsanitize=$sanitizer in CMAKE_CXX_FLAGS: the sandbox is left out, and that said once" \
    "left out, said 1 then 0 times" \
    "$(commands "$sanitizer" | grep -q sandbox_linux.cpp && echo built || echo left out), said \
$(grep -c 'the sandbox is left out' "$work/$sanitizer.log") then \
$(grep -c 'the sandbox is left out' "$work/$sanitizer-again.log" || true) times"
done

status=0
configure static -DCMAKE_BUILD_TYPE=Release -DTRELVAN_STATIC=ON -DTRELVAN_LINKER_HAS_static=OFF ||
  status=$?
check "TRELVAN_STATIC where the linker cannot link statically: configuration stops" "stops, and says why" \
  "$([ "$status" -ne 0 ] && grep -q 'cannot link a static executable' "$work/static.log" &&
    echo "stops, and says why" || echo "status $status")"
checks_summary configure
