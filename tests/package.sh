#!/usr/bin/env bash
# Checks the man page, builds the Debian package from the release build, installs it into
# this machine with dpkg, runs the installed program, finds its man page, and removes the
# package again.
#
#   tests/package.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/.."

warnings=$( { groff -man -ww -z doc/trelvan.1; man --warnings -l doc/trelvan.1 >/dev/null; } 2>&1)
[ -z "$warnings" ] || { echo "the man page renders with warnings:"; echo "$warnings"; exit 1; }

(cd "$build" && cpack -G DEB >/dev/null 2>&1)
deb=$(ls "$build"/trelvan_*.deb)
dpkg -s trelvan >/dev/null 2>&1 && { echo "trelvan is installed already; not touching it"; exit 1; }
trap 'dpkg -r trelvan >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null

failed=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got '$3'"; failed=1; fi
}
check "installed trelvan localhost" "127.0.0.1" "$(/usr/bin/trelvan localhost)"
check "man -w trelvan" "/usr/share/man/man1/trelvan.1.gz" "$(man -w trelvan 2>&1)"
dpkg -r trelvan >/dev/null
check "removed again" "" "$(dpkg -s trelvan 2>/dev/null | grep '^Status: install ok installed' || true)"
[ "$failed" -eq 0 ] && echo "package: 3 passed, 0 failed"
exit "$failed"
