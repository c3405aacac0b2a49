#!/usr/bin/env bash
# Checks the release build as a distribution would take it, in two parts that can run
# side by side:
#   deb      the Debian package as Debian's own tools build it from the source package
#            (tools/source-package.sh, into BUILD_DIR-deb): lintian --pedantic on the
#            upload finds nothing but what debian/*lintian-overrides explains, the
#            packager's flags reach every compile command once, the .deb installs with
#            dpkg, runs, shows its man page and removes again, and a build without its
#            tests (the nocheck profile), made at the same time from a copy of the tree in
#            another folder, runs none and gives the same .deb byte for byte;
#   release  the release build's binary's hardening and the flags it was compiled with,
#            the man page, and the .deb against what CPack packs from the release build
#            (after the part deb).
# The package is installed into a root of its own, thrown away afterwards: a trelvan the
# machine has installed is neither needed nor touched.
#
#   tests/package.sh deb|release|all BUILD_DIR
set -euo pipefail
part=$1
build=$(realpath "$2")
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing lintian:lintian hardening-check:devscripts dh:debhelper

source tests/checks.sh

packages=$build-deb
logs=$build-deb-logs
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$packages/trelvan_${version}_$arch.deb

# The binary and the man page as the release build made them, and the .deb against
# CPack's.
release_part() {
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
  check "the .deb holds what CPack's does" "" \
    "$(comm -23 <(dpkg-deb -c "$cpack_deb" | awk '{ print $6 }' | sort) \
      <(dpkg-deb -c "$deb" | awk '{ print $6 }' | sort))"
}

# The source package and the .deb, as dpkg-buildpackage makes them, and a second .deb
# without the tests in another folder, both at once.
deb_part() {
  unset SOURCE_DATE_EPOCH  # as a user has it: dpkg-buildpackage takes it from the changelog
  mkdir -p "$logs"
  echo "building the source package and the .deb with dpkg-buildpackage, and once more" \
    "without its tests (the nocheck profile) in another folder"
  bash tools/source-package.sh "$packages" -J"$(nproc)" >"$logs/dpkg-buildpackage.log" 2>&1 &
  local with_tests=$!
  DEB_BUILD_OPTIONS=nocheck bash tools/source-package.sh "$packages-nocheck" -b -Pnocheck \
    -J"$(nproc)" >"$logs/dpkg-buildpackage-nocheck.log" 2>&1 &
  local without_tests=$!
  wait "$with_tests" || { tail -n 60 "$logs/dpkg-buildpackage.log"; exit 1; }
  wait "$without_tests" || { tail -n 60 "$logs/dpkg-buildpackage-nocheck.log"; exit 1; }
  for file in "trelvan_$version.dsc" "trelvan_$version.tar.xz" "trelvan_${version}_$arch.deb"; do
    check "dpkg-buildpackage made $file" yes "$([ -f "$packages/$file" ] && echo yes || echo no)"
  done
  echo "lintian --pedantic --display-info on trelvan_${version}_$arch.changes"
  scratch=$(mktemp -d)
  check "lintian: nothing to say" "" \
    "$(TMPDIR=$scratch lintian --pedantic --display-info --tag-display-limit 0 \
      "$packages/trelvan_${version}_$arch.changes" 2>/dev/null || true)"
  rm -rf "$scratch"
  check_packager_flags "" "$logs/dpkg-buildpackage.log"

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

  local second=$packages-nocheck/trelvan_${version}_$arch.deb
  check "nocheck: the .deb is made" yes "$([ -f "$second" ] && echo yes || echo no)"
  check "nocheck: no test is built or run" "" \
    "$(grep -E 'gtest|Test project|ctest' "$logs/dpkg-buildpackage-nocheck.log" || true)"
  # Built from another folder, at another time, with and without its tests: a path, a
  # time or the test step that reached the package would show here.
  check "trelvan_${version}_$arch.deb is the same from both folders" same \
    "$(cmp -s "$deb" "$second" && echo same || echo different)"
  rm -rf "$packages-nocheck"
}

case $part in
  deb) deb_part ;;
  release) release_part ;;
  all) deb_part && release_part ;;
  *) echo "no part $part (deb, release or all)" >&2; exit 2 ;;
esac
checks_summary "package-$part"
