#!/usr/bin/env bash
# Checks the release build as a distribution would take it: the binary's hardening and
# the flags it was compiled with, the man page, and the Debian package, which must pass
# lintian without an error or a warning, install with dpkg, run, show its man page, and
# remove again. The package is installed into a root of its own, thrown away afterwards:
# a trelvan the machine has installed is neither needed nor touched.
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

echo "the man page"
warnings=$( { groff -man -ww -z "$build/trelvan.1"; man --warnings -l "$build/trelvan.1" >/dev/null; } 2>&1)
check "the man page renders without warnings" "" "$warnings"

echo "packing the .deb"
(cd "$build" && rm -f trelvan_*.deb && cpack -G DEB >/dev/null 2>&1)
deb=$(ls "$build"/trelvan_*.deb)
echo "lintian on $(basename "$deb")"
check "lintian: no error, no warning" "" "$(lintian_complaints "$deb")"

# A root with an empty package database of its own. The package's dependency, the C
# library, is the machine's, which that database does not list.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
in_root=(--root="$root" --force-depends --force-not-root --log=/dev/null)
dpkg "${in_root[@]}" -i "$deb" >/dev/null 2>&1
check "installed into a root of its own: trelvan localhost" "127.0.0.1" \
  "$("$root/usr/bin/trelvan" localhost)"
check "man -w trelvan" "$root/usr/share/man/man1/trelvan.1.gz" \
  "$(man -M "$root/usr/share/man" -w trelvan 2>&1)"
dpkg "${in_root[@]}" -r trelvan >/dev/null 2>&1
check "removed again" "" \
  "$(dpkg --admindir="$root/var/lib/dpkg" -s trelvan 2>/dev/null | grep '^Status: install ok installed' || true)"
check "nothing of it left in its root" "" "$(find "$root/usr" -name 'trelvan*' 2>/dev/null)"
checks_summary package
