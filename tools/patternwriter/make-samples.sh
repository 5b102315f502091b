#!/usr/bin/env bash
# Writes the sample pattern files Kestrum.ptn, KxGOGCL.ptn and KXLOGCL.ptn from their
# descriptions (samples/*.ptn.txt) into BUILD_DIR/run/patterns, a folder of their own, and
# prints where they went. In a description, @NAME@ stands for a value of the demo files that
# the build made (BUILD_DIR/run/demo/pattern-values.txt, "NAME VALUE" lines); the descriptions
# are filled in, into BUILD_DIR/run/samples, before the pattern writer reads them.
#   tools/patternwriter/make-samples.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build_dir=$(cd "$1" && pwd)
out_dir="$build_dir/run/patterns"
filled_dir="$build_dir/run/samples"
values="$build_dir/run/demo/pattern-values.txt"
if [ ! -f "$values" ]; then
    echo "make-samples: $values is missing (the build makes it)" >&2
    exit 1
fi
mkdir -p "$out_dir" "$filled_dir"
windows() { printf 'Z:%s' "${1//\//\\}"; }
# fill DESCRIPTION OUTPUT: each @NAME@ replaced by its value; a name without a value fails.
fill() {
    awk -v values="$values" '
        BEGIN {
            while ((getline line < values) > 0) {
                split(line, field, " ")
                value[field[1]] = field[2]
            }
        }
        {
            while (match($0, /@[A-Z0-9_]+@/)) {
                name = substr($0, RSTART + 1, RLENGTH - 2)
                if (!(name in value)) {
                    print "make-samples: no value for @" name "@ in " FILENAME > "/dev/stderr"
                    exit 1
                }
                $0 = substr($0, 1, RSTART - 1) value[name] substr($0, RSTART + RLENGTH)
            }
            print
        }' "$1" > "$2"
}
descriptions=()
for name in Kestrum KxGOGCL KXLOGCL; do
    fill "$here/samples/$name.ptn.txt" "$filled_dir/$name.ptn.txt"
    descriptions+=("$(windows "$filled_dir/$name.ptn.txt")")
done
"$root/scripts/wine-run.sh" "$build_dir/wineprefix" "$build_dir/bin/kxptnwriter.exe" \
    samples "$(windows "$out_dir")" "${descriptions[@]}" >/dev/null
echo "sample patterns: $out_dir (Kestrum.ptn, KxGOGCL.ptn, KXLOGCL.ptn)"
