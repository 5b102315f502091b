#!/usr/bin/env bash
# Sets the machine up when needed, then configures and builds everything into BUILD_DIR.
#   scripts/build.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build}
"$root/scripts/setup.sh" "$build_dir"
cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build_dir"
