#!/usr/bin/env bash
# Unpacks the C library of another architecture into a folder of its own, for running
# and packaging a cross build (TRELVAN_TARGET_ROOT, see cmake/toolchains/linux-cross.cmake): Debian's
# libc6 of the target, with its character-set converters and its package information,
# and beside it, in FOLDER.gtest, the target's GoogleTest (libgtest-dev), which the cross
# build's tests link instead of compiling GoogleTest themselves.
# Nothing is installed and nothing of dpkg's or apt's configuration changes: apt fetches
# the package index into a folder of its own (TRELVAN_APT_STATE, FOLDER.apt by default,
# kept for the next run) and the packages into that folder's debs/, and they are only
# unpacked. For a big-endian target it also builds the C.UTF-8 locale in the target's
# byte order, since locale files depend on it and the machine's own would be read
# otherwise.
#
#   tools/target-root.sh TRIPLET FOLDER
#   tools/target-root.sh --fetch TRIPLET...   only fetches, into TRELVAN_APT_STATE, the
#                                             packages of every TRIPLET, with one index
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/packages.sh"
install_missing dpkg-architecture:dpkg-dev localedef:locales

debian_arch() { dpkg-architecture -t"$1" -qDEB_HOST_ARCH 2>/dev/null; }

# fetch ARCH...: the packages of each ARCH into $state/debs, with the index of them all.
fetch() {
  local arch names=() archs
  for arch in "$@"; do names+=("libc6:$arch" "libgtest-dev:$arch"); done
  archs=$(IFS=,; echo "$*")
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
  local options=(-o "APT::Architecture=$1" -o "APT::Architectures=$archs"
    -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o APT::Sandbox::User=root)
  local download
  download=$(mktemp -d)
  # The index is fetched again only where it lacks an architecture or a package is gone.
  (cd "$download" && apt-get "${options[@]}" download -qq "${names[@]}" 2>/dev/null) || {
    apt-get "${options[@]}" update -qq
    (cd "$download" && apt-get "${options[@]}" download -qq "${names[@]}")
  }
  for arch in "$@"; do rm -f "$state"/debs/{libc6,libgtest-dev}_*_"$arch".deb; done
  mv "$download"/*.deb "$state/debs/"
  rm -rf "$download"
}

if [ "$1" = --fetch ]; then
  shift
  state=${TRELVAN_APT_STATE:?TRELVAN_APT_STATE names the folder to fetch into}
  archs=()
  for triplet in "$@"; do archs+=("$(debian_arch "$triplet")"); done
  echo "fetching libc6 and libgtest-dev for ${archs[*]}"
  fetch "${archs[@]}"
  exit 0
fi

triplet=$1
root=$2
state=${TRELVAN_APT_STATE:-$root.apt}
arch=$(debian_arch "$triplet")
[ -f "$root/DEBIAN/control" ] && grep -qx "Architecture: $arch" "$root/DEBIAN/control" &&
  [ -d "$root.gtest" ] && exit 0

if ! ls "$state"/debs/libc6_*_"$arch".deb "$state"/debs/libgtest-dev_*_"$arch".deb >/dev/null 2>&1; then
  echo "fetching libc6:$arch and libgtest-dev:$arch"
  fetch "$arch"
fi
# Made aside and moved into place once whole, so that a run stopped half-way leaves
# nothing that a later one would take for a finished root.
rm -rf "$root" "$root.gtest" "$root.new" "$root.gtest.new"
mkdir -p "$(dirname "$root")"
# -R keeps the control information in DEBIAN/, where dpkg-shlibdeps finds the symbols.
dpkg-deb -R "$state"/debs/libc6_*_"$arch".deb "$root.new"
dpkg-deb -x "$state"/debs/libgtest-dev_*_"$arch".deb "$root.gtest.new"
# Links that name a path from the target's / (ppc64el's /lib64/ld64.so.2, say) would lead
# out of the folder: made relative, they stay inside it, where the emulator looks.
find "$root.new" -type l -lname '/*' | while read -r link; do
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root.new$(readlink "$link")")" "$link"
done

if [ "$(dpkg-architecture -a"$arch" -qDEB_HOST_ARCH_ENDIAN 2>/dev/null)" = big ]; then
  mkdir -p "$root.new/usr/lib/locale"
  localedef --big-endian -c -i C -f UTF-8 "$root.new/usr/lib/locale/C.utf8" >/dev/null 2>&1 ||
    [ -f "$root.new/usr/lib/locale/C.utf8/LC_CTYPE" ]
fi
mv "$root.gtest.new" "$root.gtest"
mv "$root.new" "$root"
