#!/usr/bin/env bash
# Runs the package's own tests (debian/tests, autopkgtest) on the .deb and the source
# package that tests/package.sh made, as a distribution's test bed would: in a throwaway
# Debian 12 root made with mmdebstrap, through autopkgtest's chroot test bed, never on
# this machine itself. The tests that need a test bed of their own (isolation-machine)
# are skipped there, and said so.
#
#   tests/autopkgtest.sh PACKAGES_DIR [ROOT]   in ROOT (made with --make-root), which the
#                                              tests may change; else in a root made here
#                                              and removed afterwards
#   tests/autopkgtest.sh --make-root ROOT      only makes the root
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing mmdebstrap:mmdebstrap autopkgtest:autopkgtest
source tests/checks.sh

# Whatever is still mounted beneath FOLDER (by a run that was stopped half-way), unmounted
# from the deepest up, so that removing the folder never reaches into the machine's own.
unmount_beneath() {
  local folder mounts
  folder=$(realpath -m "$1")
  mounts=$(awk -v folder="$folder" '$5 == folder || index($5, folder "/") == 1 { print $5 }' \
    /proc/self/mountinfo | sort -r)
  [ -z "$mounts" ] || umount -l $mounts
}

make_root() {  # make_root FOLDER
  local root=$1 arch
  arch=$(dpkg-architecture -qDEB_HOST_ARCH)
  rm -rf --one-file-system "$root"
  mkdir -p "$(dirname "$root")"
  echo "making a Debian 12 root with mmdebstrap"
  # With the hosts file every Debian system has, which answers the tests' names (localhost,
  # 127.0.0.1): a root without one would ask DNS.
  mmdebstrap --quiet --variant=apt --architectures="$arch" \
    --customize-hook='printf "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
    --customize-hook='test -s "$1/etc/nsswitch.conf"' \
    bookworm "$root" >"$root.log" 2>&1 || { cat "$root.log"; unmount_beneath "$root"; exit 1; }
  rm -f "$root.log"
}

if [ "$1" = --make-root ]; then
  trap 'unmount_beneath "$2"' EXIT
  make_root "$2"
  exit 0
fi

packages=$(realpath "$1")
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
work=$(mktemp -d)
trap 'unmount_beneath "$work"; rm -rf --one-file-system "$work"' EXIT
if [ -n "${2:-}" ]; then
  root=$(realpath "$2")
  trap 'unmount_beneath "$root"; unmount_beneath "$work"; rm -rf --one-file-system "$work"' EXIT
else
  root=$work/bookworm
  make_root "$root"
fi

# The chroot test bed makes its temporary folders where TMPDIR says, inside the root.
if [ -n "${TMPDIR:-}" ]; then mkdir -p "$root$TMPDIR"; fi

echo "running autopkgtest on trelvan_${version}_$arch.deb in it"
status=0
autopkgtest --apt-upgrade --output-dir "$work/out" "$packages/trelvan_${version}_$arch.deb" \
  "$packages/trelvan_$version.dsc" -- chroot "$root" \
  >"$work/autopkgtest.log" 2>&1 || status=$?
# 0: every test passed; 2: every test passed or was skipped.
summary=$(cat "$work/out/summary" 2>/dev/null || true)
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
  tail -n 80 "$work/autopkgtest.log"
fi
echo "$summary"
# A test's line in the summary: "NAME RESULT [REASON]".
result() { awk -v name="$1" '$1 == name { print $2; exit }' <<<"$summary"; }
reason() { awk -v name="$1" '$1 == name { $1 = $2 = ""; print substr($0, 3); exit }' <<<"$summary"; }
check "autopkgtest: host" "PASS" "$(result host)"
namespaces=$(result namespaces)
if [ "$namespaces" = SKIP ]; then
  echo "skipped: autopkgtest: namespaces: $(reason namespaces)"
else
  check "autopkgtest: namespaces" "PASS" "$namespaces"
fi
checks_summary autopkgtest
