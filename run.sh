#!/usr/bin/env bash
# Builds kestrum.dll and runs the main job: the reference host's command-line front loads the
# module, initialises it and checks files with it (README). Arguments go to the front (kxcheck).
#   ./run.sh [ARGS...]
# Standard output carries only what the front prints (with --json, JSON objects alone); the
# build, the sample patterns and the demo root report on standard error.
# KESTRUM_PREBUILT=1 (the main job's tests set it) says that the build folder is built and in
# use: ctest runs other programs in it and in its Wine prefix meanwhile. The build step is then
# left out, and the prefix's wine server is left running for those programs.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build_dir=${KESTRUM_BUILD_DIR:-$root/build}
prebuilt=${KESTRUM_PREBUILT:-0}
if [ "$prebuilt" != 1 ]; then
    "$root/scripts/build.sh" "$build_dir" >&2
fi
# The sample pattern files go into build/run/patterns, and the module into build/run beside
# them: the module's root folder is its own folder, so it loads them when it starts. The build
# made the demo files in build/run/demo; their root goes into the prefix's Root store, so that
# their signatures verify as on a machine that trusts it.
"$root/tools/patternwriter/make-samples.sh" "$build_dir" >&2
cp "$build_dir/bin/kestrum.dll" "$build_dir/run/kestrum.dll"
run_dir=$(cd "$build_dir/run" && pwd)
windows() { printf 'Z:%s' "${1//\//\\}"; }
"$root/scripts/wine-run.sh" "$build_dir/wineprefix" "$build_dir/bin/kxrootstore.exe" add \
    "$(windows "$run_dir/demo/demo-root.cer")" >&2
echo "demo root: $run_dir/demo/demo-root.cer is trusted in $build_dir/wineprefix" >&2
module=()
for argument in "$@"; do
    [ "$argument" = "--dll" ] && module=(skip)
done
if [ ${#module[@]} -eq 0 ]; then
    module=(--dll "$(windows "$run_dir/kestrum.dll")")
else
    module=()
fi
status=0
"$root/scripts/wine-run.sh" "$build_dir/wineprefix" "$build_dir/bin/kxcheck.exe" "${module[@]}" "$@" ||
    status=$?
if [ "$prebuilt" != 1 ]; then
    WINEPREFIX="$build_dir/wineprefix" wineserver -k >/dev/null 2>&1 || true
fi
exit "$status"
