#!/usr/bin/env bash
# Builds the release binary, build/trelvan, installing the compiler, CMake and make
# through apt-get where they are missing.
#
#   tools/build.sh && build/trelvan localhost
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing g++:g++ cmake:cmake make:make
cmake --preset release -DTRELVAN_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release --target trelvan -j "$(nproc)"
