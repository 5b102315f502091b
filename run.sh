#!/usr/bin/env bash
# Builds kestrum.dll and runs the main job: the reference host's command-line front loads the
# module, initialises it and checks files with it (README). Arguments go to the front (kxcheck).
#   ./run.sh [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build_dir=${KESTRUM_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build_dir"
# The sample pattern files go into build/run/patterns, and the module into build/run beside
# them: the module's root folder is its own folder, so it loads them when it starts.
"$root/tools/patternwriter/make-samples.sh" "$build_dir"
cp "$build_dir/bin/kestrum.dll" "$build_dir/run/kestrum.dll"
module=()
for argument in "$@"; do
    [ "$argument" = "--dll" ] && module=(skip)
done
if [ ${#module[@]} -eq 0 ]; then
    run_dir=$(cd "$build_dir/run" && pwd)
    module=(--dll "Z:${run_dir//\//\\}\\kestrum.dll")
else
    module=()
fi
status=0
"$root/scripts/wine-run.sh" "$build_dir/wineprefix" "$build_dir/bin/kxcheck.exe" "${module[@]}" "$@" ||
    status=$?
WINEPREFIX="$build_dir/wineprefix" wineserver -k >/dev/null 2>&1 || true
exit "$status"
