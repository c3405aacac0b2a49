#!/usr/bin/env bash
# Builds the release artifacts twice, from copies of this tree in two different folders,
# with SOURCE_DATE_EPOCH unset as a user would have it, and checks that both builds give
# the same bytes: the Linux binary, trelvan.exe and the Windows .zip (tests/package.sh
# compares two builds of the Debian package the same way).
#
#   tests/reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64-win32

work=$(mktemp -d -t trelvan-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

build() {  # build FOLDER: copies the tree there and makes every artifact
  local src=$1
  mkdir -p "$src"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$src"
  else
    tar -c --exclude='./build' --exclude='./build-*' . | tar -x -C "$src"
  fi
  echo "building the Linux binary in $src"
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DTRELVAN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$src/build" -j "$(nproc)" >/dev/null
  echo "building trelvan.exe and the .zip in $src"
  cmake -S "$src" -B "$src/build-windows" -DCMAKE_BUILD_TYPE=Release -DTRELVAN_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake >/dev/null
  cmake --build "$src/build-windows" -j "$(nproc)" >/dev/null
  (cd "$src/build-windows" && cpack -G ZIP >/dev/null 2>&1)
}
build "$work/one/trelvan"
sleep 1  # a build time that leaked into an artifact would now differ
build "$work/second-folder/src/trelvan"

source tests/checks.sh
# The names as patterns, matched in each build's folder, not in this one.
for artifact in build/trelvan build-windows/trelvan.exe 'build-windows/trelvan-*-win64.zip'; do
  first=$(ls "$work"/one/trelvan/$artifact)
  second=$(ls "$work"/second-folder/src/trelvan/$artifact)
  check "$(basename "$first") is the same from both folders" same \
    "$(cmp -s "$first" "$second" && echo same || echo different)"
done
checks_summary reproducible
