#!/usr/bin/env bash
# Builds trelvan as Debian builds its packages: a copy of this tree in OUT_DIR/trelvan/,
# then dpkg-buildpackage there, which writes the source package (.dsc and tarball), the
# .deb for this machine's architecture and the .changes beside that copy, in OUT_DIR.
# Nothing is written outside OUT_DIR. Further arguments go to dpkg-buildpackage.
#
#   tools/source-package.sh OUT_DIR [DPKG_BUILDPACKAGE_ARGUMENT...]
set -euo pipefail
out=$1
shift
cd "$(dirname "$0")/.."
rm -rf "$out"
mkdir -p "$out/trelvan"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$out/trelvan"
else
  tar -c --exclude='./build' --exclude='./build-*' --exclude='./.git' . | tar -x -C "$out/trelvan"
fi
cd "$out/trelvan"
dpkg-buildpackage -us -uc "$@"
