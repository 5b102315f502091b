#!/usr/bin/env bash
# Writes the sample pattern files Kestrum.ptn, KxGOGCL.ptn and KXLOGCL.ptn from their
# descriptions (samples/*.ptn.txt) into BUILD_DIR/run/patterns, a folder of their own, and
# prints where they went.
#   tools/patternwriter/make-samples.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build_dir=$(cd "$1" && pwd)
out_dir="$build_dir/run/patterns"
mkdir -p "$out_dir"
windows() { printf 'Z:%s' "${1//\//\\}"; }
descriptions=()
for name in Kestrum KxGOGCL KXLOGCL; do
    descriptions+=("$(windows "$here/samples/$name.ptn.txt")")
done
"$root/scripts/wine-run.sh" "$build_dir/wineprefix" "$build_dir/bin/kxptnwriter.exe" \
    samples "$(windows "$out_dir")" "${descriptions[@]}" >/dev/null
echo "sample patterns: $out_dir (Kestrum.ptn, KxGOGCL.ptn, KXLOGCL.ptn)"
