#!/usr/bin/env bash
# The Debian package as a later Debian release builds it, in a throwaway root of that
# release made with mmdebstrap (its compiler, CMake, debhelper and lintian, not this
# machine's): dpkg-buildpackage there on a copy of the tree, whose own test step runs the
# unit tests and the host cases, must give the .dsc, the tarball and the .deb; that
# release's lintian --pedantic on the upload must find nothing but what
# debian/*lintian-overrides explains; every compile command must carry the packager's
# flags once each; the .deb is installed in the root, answers localhost, prints its
# usage, passes the package's own host test (debian/tests/host, as autopkgtest runs it)
# and is removed again. The build and the runs are made in a network namespace with
# loopback alone; only mmdebstrap reaches Debian's archive, for the root.
#
# The root is made in TMPDIR and removed afterwards, also when the script is stopped;
# the upload, the build's log and lintian's answer are kept in OUT_DIR.
#
#   tests/package_root.sh SUITE OUT_DIR     SUITE trixie (Debian 13)
set -euo pipefail
suite=$1
out=$(realpath -m "$2")
case $suite in
  trixie) release="Debian 13" ;;
  *) echo "no suite $suite (trixie)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing mmdebstrap:mmdebstrap unshare:util-linux
source tests/checks.sh
[ "$(id -u)" -eq 0 ] || { echo "skipped: package in $release: a root of its own needs root"; exit 0; }

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
year=$(date -u -d "$(dpkg-parsechangelog -l debian/changelog -S Date)" +%Y)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
work=$(mktemp -d)
root=$work/$suite
# Whatever is still mounted beneath the work folder (by a run stopped half-way),
# unmounted from the deepest up, so that removing it never reaches into the machine's.
cleanup() {
  local mounts
  mounts=$(awk -v folder="$work" 'index($5, folder "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  [ -z "$mounts" ] || umount -l $mounts
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
rm -rf "$out"
mkdir -p "$out"

# The tree as the source package takes it (tools/source-package.sh): what git tracks and
# what it does not ignore.
mkdir -p "$work/trelvan"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | tar -c --null -T - --ignore-failed-read |
    tar -x -C "$work/trelvan"
else
  tar -c --exclude='./build' --exclude='./build-*' --exclude='./.git' . | tar -x -C "$work/trelvan"
fi

# The build dependencies are debian/control's, as apt-get build-dep reads them from the
# copy of the tree in the root; lintian of the same release beside them. With the hosts
# file every Debian system has, which answers the host cases' names.
echo "making a $release root with trelvan's build dependencies and lintian"
mmdebstrap --quiet --variant=buildd --include=lintian \
  --customize-hook='printf "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
  --customize-hook="mkdir -p \"\$1/build\" && cp -a '$work/trelvan' \"\$1/build/trelvan\"" \
  --customize-hook='chroot "$1" apt-get --yes --no-install-recommends build-dep /build/trelvan' \
  "$suite" "$root" >"$out/mmdebstrap.log" 2>&1 || { tail -n 60 "$out/mmdebstrap.log"; exit 1; }
rm -rf "$work/trelvan"
echo "in it: $(chroot "$root" dpkg-query -W -f '${binary:Package} ${Version}; ' gcc g++ cmake debhelper lintian libc6)"

# in_root COMMAND...: COMMAND in the root, in a network namespace with loopback alone, with
# its own /proc, /dev/pts and /dev/shm, in a process namespace that ends with it, and with
# the environment a build daemon gives (this machine's TMPDIR means nothing there).
in_root() {
  unshare --net --mount --pid --fork sh -c 'ip link set lo up 2>/dev/null || true
mount -t proc proc "$0/proc" && mkdir -p "$0/dev/pts" "$0/dev/shm" &&
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$0/dev/pts" && mount -t tmpfs tmpfs "$0/dev/shm" &&
exec chroot "$0" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LC_ALL=C.UTF-8 "$@"' "$root" "$@"
}

echo "building the source package and the .deb with dpkg-buildpackage in it"
status=0
in_root sh -c "cd /build/trelvan && dpkg-buildpackage -us -uc -J$(nproc)" \
  >"$out/dpkg-buildpackage.log" 2>&1 || status=$?
check "$release: dpkg-buildpackage succeeds" 0 "$status"
[ "$status" -eq 0 ] || tail -n 60 "$out/dpkg-buildpackage.log"
for file in "trelvan_$version.dsc" "trelvan_$version.tar.xz" "trelvan_${version}_$arch.deb"; do
  cp "$root/build/$file" "$out/" 2>/dev/null || true
  check "$release: dpkg-buildpackage made $file" yes "$([ -f "$root/build/$file" ] && echo yes || echo no)"
done
cp "$root/build/trelvan_${version}_$arch.changes" "$root/build/trelvan_${version}_$arch.buildinfo" "$out/" 2>/dev/null || true

check_packager_flags "$release: " "$out/dpkg-buildpackage.log"
check "$release: the build's own tests ran" yes \
  "$(grep -qE '^100% tests passed, 0 tests failed out of [0-9]+' "$out/dpkg-buildpackage.log" && echo yes || echo no)"

echo "lintian --pedantic --display-info on trelvan_${version}_$arch.changes, $release's lintian"
in_root setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp \
  lintian --pedantic --display-info --tag-display-limit 0 \
  "/build/trelvan_${version}_$arch.changes" >"$out/lintian.log" 2>&1 || true
# The Standards-Version is the newest that Debian 12's lintian knows (a newer one is a
# warning there, newer-standards-version), since the package is built and checked on
# Debian 12 too: that the newer release's lintian notes it as out of date is the one
# thing it may say.
standards=$(sed -nE 's/^Standards-Version:[[:space:]]*//p' debian/control)
noted="I: trelvan source: out-of-date-standards-version $standards "
grep -F "$noted" "$out/lintian.log" | sed 's/^/noted: /' || true
check "$release: lintian: nothing else to say" "" "$(grep -vF "$noted" "$out/lintian.log" || true)"

# The .deb installed in the root, with that release's C library.
in_root dpkg -i "/build/trelvan_${version}_$arch.deb" >"$out/dpkg-install.log" 2>&1 || true
check "$release: installed" "install ok installed" \
  "$(chroot "$root" dpkg-query -W -f '${Status}' trelvan 2>/dev/null || true)"
check "$release: trelvan localhost" "127.0.0.1" "$(in_root trelvan localhost 2>&1)"
usage="trelvan $version, by the trelvan developers, $year
trelvan [/? | IP Address | Host Name]

Examples:
	> trelvan 127.0.0.1
	> trelvan localhost"
check "$release: trelvan alone prints the usage" "$usage" "$(in_root trelvan 2>&1)"

# The package's own test that a chroot test bed runs (debian/tests/control: host), as
# autopkgtest runs it: from the source tree, against the installed /usr/bin/trelvan, as
# an ordinary user, with AUTOPKGTEST_TMP a fresh folder.
echo "the package's own test (debian/tests/host) in it, as an ordinary user"
in_root sh -c 'mkdir -p /tmp/autopkgtest && chown nobody:nogroup /tmp/autopkgtest &&
cp -a /build/trelvan /tmp/autopkgtest/src && chown -R nobody:nogroup /tmp/autopkgtest/src &&
cd /tmp/autopkgtest/src && exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME=/tmp/autopkgtest AUTOPKGTEST_TMP=/tmp/autopkgtest sh debian/tests/host' \
  >"$out/autopkgtest-host.log" 2>&1 && status=0 || status=$?
check "$release: debian/tests/host passes" 0 "$status"
[ "$status" -eq 0 ] || tail -n 40 "$out/autopkgtest-host.log"
grep -E '^\[  PASSED  \]|^\[  FAILED  \]' "$out/autopkgtest-host.log" || true

in_root dpkg -r trelvan >>"$out/dpkg-install.log" 2>&1 || true
check "$release: removed again" "" \
  "$(chroot "$root" dpkg-query -W -f '${Status}' trelvan 2>/dev/null | grep '^install ok installed' || true)"
check "$release: nothing of it left in the root" "" "$(find "$root/usr" -name 'trelvan*' 2>/dev/null)"
checks_summary "deb-13"
