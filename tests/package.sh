#!/usr/bin/env bash
# Checks the release build as a distribution would take it: the binary's hardening and
# the flags it was compiled with, the man page, and the Debian package, which must pass
# lintian without an error or a warning, install with dpkg, run, show its man page, and
# remove again.
#
#   tests/package.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing lintian:lintian hardening-check:devscripts

source tests/checks.sh

# hardening-check cannot see fortification when the only fortifiable calls are the C++
# runtime's, which is linked in statically; the compile commands show it instead.
hardening=$(hardening-check "$build/trelvan" || true)
for feature in "Position Independent Executable" "Stack protected" "Read-only relocations"; do
  check "hardening: $feature" yes \
    "$(sed -nE "s/^ $feature: (yes|no).*/\1/p" <<<"$hardening")"
done
commands=$(grep -E '^ *"command": ' "$build/compile_commands.json" || true)
check "the compile commands are there" yes "$([ -n "$commands" ] && echo yes || echo no)"
check "every compile command fortifies" "" "$(grep -v -- '-D_FORTIFY_SOURCE=' <<<"$commands" || true)"

warnings=$( { groff -man -ww -z "$build/trelvan.1"; man --warnings -l "$build/trelvan.1" >/dev/null; } 2>&1)
check "the man page renders without warnings" "" "$warnings"

(cd "$build" && rm -f trelvan_*.deb && cpack -G DEB >/dev/null 2>&1)
deb=$(ls "$build"/trelvan_*.deb)
check "lintian: no error, no warning" "" "$(lintian_complaints "$deb")"

dpkg -s trelvan >/dev/null 2>&1 && { echo "trelvan is installed already; not touching it"; exit 1; }
trap 'dpkg -r trelvan >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null
check "installed trelvan localhost" "127.0.0.1" "$(/usr/bin/trelvan localhost)"
check "man -w trelvan" "/usr/share/man/man1/trelvan.1.gz" "$(man -w trelvan 2>&1)"
dpkg -r trelvan >/dev/null
check "removed again" "" "$(dpkg -s trelvan 2>/dev/null | grep '^Status: install ok installed' || true)"
checks_summary package
