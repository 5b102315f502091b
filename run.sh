#!/usr/bin/env bash
# Builds kestrum.dll and runs the main job: the reference host's command-line front loads the
# module, initialises it and checks files with it (README). Arguments go to the front (kxcheck).
#   ./run.sh [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build_dir=${KESTRUM_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build_dir"
# Sample pattern files, written into a run folder of their own (the module does not read them yet).
"$root/tools/patternwriter/make-samples.sh" "$build_dir"
status=0
"$root/scripts/wine-run.sh" "$build_dir/wineprefix" "$build_dir/bin/kxcheck.exe" "$@" || status=$?
WINEPREFIX="$build_dir/wineprefix" wineserver -k >/dev/null 2>&1 || true
exit "$status"
