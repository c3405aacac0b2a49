#!/usr/bin/env bash
# Checks the release build as a distribution would take it: the binary's hardening and
# the flags it was compiled with, the man page, and the Debian package as Debian's own
# tools build it from the source package (tools/source-package.sh, into BUILD_DIR-deb):
# lintian --pedantic on the upload finds nothing but what debian/*lintian-overrides
# explains, the packager's flags reach every compile command once, the .deb holds at
# least what CPack's does, installs with dpkg, runs, shows its man page and removes
# again, and a build without its tests (the nocheck profile) runs none. The package is
# installed into a root of its own, thrown away afterwards: a trelvan the machine has
# installed is neither needed nor touched.
#
#   tests/package.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing lintian:lintian hardening-check:devscripts dh:debhelper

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

echo "packing the .deb with CPack"
(cd "$build" && rm -f trelvan_*.deb && cpack -G DEB >/dev/null 2>&1)
cpack_deb=$(ls "$build"/trelvan_*.deb)

echo "building the source package and the .deb with dpkg-buildpackage"
packages=$build-deb
bash tools/source-package.sh "$packages" >"$build/dpkg-buildpackage.log" 2>&1 ||
  { tail -n 60 "$build/dpkg-buildpackage.log"; exit 1; }
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
for file in "trelvan_$version.dsc" "trelvan_$version.tar.xz" "trelvan_${version}_$arch.deb"; do
  check "dpkg-buildpackage made $file" yes "$([ -f "$packages/$file" ] && echo yes || echo no)"
done
deb=$packages/trelvan_${version}_$arch.deb
echo "lintian --pedantic --display-info on trelvan_${version}_$arch.changes"
scratch=$(mktemp -d)
check "lintian: nothing to say" "" \
  "$(TMPDIR=$scratch lintian --pedantic --display-info --tag-display-limit 0 \
    "$packages/trelvan_${version}_$arch.changes" 2>/dev/null || true)"
rm -rf "$scratch"
# Each compile command of that build, and the flags dpkg-buildflags gives once each.
compiles=$(grep -E '/c\+\+ .* -c ' "$build/dpkg-buildpackage.log" || true)
check "debhelper's build compiles" yes "$([ -n "$compiles" ] && echo yes || echo no)"
for flag in -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
  check "debhelper's build: $flag once in every compile command" "" \
    "$(grep -vE -- "(^| )$flag( .*)? -c " <<<"$compiles" || true)$(grep -E -- " $flag .* $flag " <<<"$compiles" || true)"
done
check "the .deb holds what CPack's does" "" \
  "$(comm -23 <(dpkg-deb -c "$cpack_deb" | awk '{ print $6 }' | sort) \
    <(dpkg-deb -c "$deb" | awk '{ print $6 }' | sort))"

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

echo "building the .deb once more without its tests (the nocheck profile)"
DEB_BUILD_OPTIONS=nocheck bash tools/source-package.sh "$packages-nocheck" -b -Pnocheck \
  >"$build/dpkg-buildpackage-nocheck.log" 2>&1 ||
  { tail -n 60 "$build/dpkg-buildpackage-nocheck.log"; exit 1; }
check "nocheck: the .deb is made" yes \
  "$([ -f "$packages-nocheck/trelvan_${version}_$arch.deb" ] && echo yes || echo no)"
check "nocheck: no test is built or run" "" \
  "$(grep -E 'gtest|Test project|ctest' "$build/dpkg-buildpackage-nocheck.log" || true)"
rm -rf "$packages-nocheck"
checks_summary package
