#!/usr/bin/env bash
# Unpacks the C library of another architecture into a folder of its own, for running
# and packaging a cross build (TRELVAN_TARGET_ROOT, see cmake/toolchains/linux-cross.cmake): Debian's
# libc6 of the target, with its character-set converters and its package information.
# Nothing is installed and nothing of dpkg's or apt's configuration changes: apt fetches
# the package index of the target's architecture into a folder of its own beside FOLDER
# (FOLDER.apt, kept for the next run) and the package into a temporary one, and the
# package is only unpacked. For a big-endian target it also builds the
# C.UTF-8 locale in the target's byte order, since locale files depend on it and the
# machine's own would be read otherwise.
#
#   tools/target-root.sh TRIPLET FOLDER
set -euo pipefail
triplet=$1
root=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/packages.sh"
install_missing dpkg-architecture:dpkg-dev localedef:locales

arch=$(dpkg-architecture -t"$triplet" -qDEB_HOST_ARCH 2>/dev/null)
[ -f "$root/DEBIAN/control" ] && grep -qx "Architecture: $arch" "$root/DEBIAN/control" && exit 0

# apt's own sources, this architecture alone, and lists and a cache of this folder's own.
state=$root.apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
apt_options=(-o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
  -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o APT::Sandbox::User=root)
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
echo "fetching libc6:$arch"
(cd "$download" && apt-get "${apt_options[@]}" download -qq "libc6:$arch" 2>/dev/null) || {
  apt-get "${apt_options[@]}" update -qq
  (cd "$download" && apt-get "${apt_options[@]}" download -qq "libc6:$arch")
}
rm -rf "$root"
mkdir -p "$(dirname "$root")"
# -R keeps the control information in DEBIAN/, where dpkg-shlibdeps finds the symbols.
dpkg-deb -R "$download"/libc6_*_"$arch".deb "$root"
# Links that name a path from the target's / (ppc64el's /lib64/ld64.so.2, say) would lead
# out of the folder: made relative, they stay inside it, where the emulator looks.
find "$root" -type l -lname '/*' | while read -r link; do
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$(readlink "$link")")" "$link"
done

if [ "$(dpkg-architecture -a"$arch" -qDEB_HOST_ARCH_ENDIAN 2>/dev/null)" = big ]; then
  mkdir -p "$root/usr/lib/locale"
  localedef --big-endian -c -i C -f UTF-8 "$root/usr/lib/locale/C.utf8" >/dev/null 2>&1 ||
    [ -f "$root/usr/lib/locale/C.utf8/LC_CTYPE" ]
fi
