#!/usr/bin/env bash
# Builds everything and runs every test under the build's own Wine prefix.
#   ./test.sh [extra ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build_dir=${KESTRUM_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build_dir"
stop_wine() { WINEPREFIX="$build_dir/wineprefix" wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
jobs=$(nproc)
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
