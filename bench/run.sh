#!/usr/bin/env bash
# Builds when needed, runs every timing tool under the build's Wine prefix and prints one table
# of their result lines (BenchHarness.h): case, 1 thread, 8 threads, the floor measured in the
# same run, the ratio, the goal and whether it is met. Each tool's whole output is kept in
# OUT/<tool>.log, the table in OUT/table.md (OUT: BUILD_DIR/bench unless --out says).
#   bench/run.sh [--smoke] [--no-build] [--only TOOL[,TOOL...]] [--out OUT] [BUILD_DIR]
# --smoke: tiny counts, to see that the tools run (their figures mean nothing).
# --only:  some of lock gcl check decision policy log usl pattern patternmgr sha1.
# Exit status: 0 when every tool ran and answered as expected (goals missed included), 1 when
# one failed, 2 on bad arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

smoke=0
build=1
only=""
out=""
build_dir=""
usage="usage: bench/run.sh [--smoke] [--no-build] [--only TOOL[,TOOL...]] [--out OUT] [BUILD_DIR]"
while [ $# -gt 0 ]; do
    case "$1" in
    --smoke) smoke=1 ;;
    --no-build) build=0 ;;
    --only) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; only=$2; shift ;;
    --out) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; out=$2; shift ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) build_dir=$1 ;;
    esac
    shift
done
build_dir=$(mkdir -p "${build_dir:-$root/build}" && cd "${build_dir:-$root/build}" && pwd)
out=${out:-$build_dir/bench}
mkdir -p "$out"

if [ "$build" = 1 ]; then
    "$root/scripts/build.sh" "$build_dir" >"$out/build.log" 2>&1 ||
        { cat "$out/build.log" >&2; exit 1; }
fi

# Arguments of each tool: [milliseconds per figure] [rounds] for the threaded ones; the pattern
# tools take [companies] [repetitions].
if [ "$smoke" = 1 ]; then
    timed="10 1"; log_args="10 1 100000"; pattern="2000 1"; patternmgr="2000 1"
    sha1="8 8 1 1"
else
    timed="200 5"; log_args="200 5 20000000"; pattern="200000 5"; patternmgr="200000 5"
    sha1="256 256 3 2"
fi
tools=(
    "lock kxbench_lock $timed"
    "gcl kxbench_gcl $timed"
    "check kxbench_check $timed"
    "decision kxbench_decision $timed"
    "policy kxbench_policy $timed"
    "log kxbench_log $log_args"
    "usl kxbench_usl $timed"
    "pattern kxbench_pattern $pattern"
    "patternmgr kxbench_patternmgr $patternmgr"
    "sha1 -"
)

selected() {  # name
    [ -z "$only" ] && return 0
    case ",$only," in *",$1,"*) return 0 ;; esac
    return 1
}

results="$out/results.tsv"
: >"$results"
failed=0
load_before=$(uptime)
started=$(date +%s)
for entry in "${tools[@]}"; do
    set -- $entry
    name=$1
    selected "$name" || continue
    echo "bench/run.sh: $name" >&2
    status=0
    if [ "$name" = sha1 ]; then
        "$root/bench/sha1-vs-openssl.sh" "$build_dir" $sha1 >"$out/$name.log" 2>&1 || status=$?
    else
        tool=$2
        shift 2
        "$root/scripts/wine-run.sh" "$build_dir/wineprefix" "$build_dir/bin/$tool.exe" "$@" \
            >"$out/$name.log" 2>&1 || status=$?
    fi
    tr -d '\r' <"$out/$name.log" | grep '^KXBENCH' | cut -f2- >>"$results" || true
    if [ "$status" -ne 0 ]; then
        failed=1
        printf '%s failed (exit status %s, see %s)\t-\t-\t-\t-\t-\tFAILED\n' \
            "$name" "$status" "$out/$name.log" >>"$results"
    fi
done
elapsed=$(( $(date +%s) - started ))

{
    note=""
    [ "$smoke" = 0 ] || note=" (smoke: the figures mean nothing)"
    echo "bench/run.sh $(date -u '+%Y-%m-%d %H:%M UTC')$note, ${elapsed} s"
    echo "load before: ${load_before#*load average: }; after: $(uptime | sed 's/.*load average: //') ($(nproc) cores)"
    echo
    awk -F '\t' '
        function pad(text, width) { while (length(text) < width) text = text " "; return text }
        BEGIN { split("case|1 thread|8 threads|floor|ratio|goal|met", head, "|") }
        { for (i = 1; i <= 7; i++) cell[NR, i] = $i; rows = NR }
        END {
            for (i = 1; i <= 7; i++) width[i] = length(head[i])
            for (r = 1; r <= rows; r++)
                for (i = 1; i <= 7; i++) if (length(cell[r, i]) > width[i]) width[i] = length(cell[r, i])
            line = "|"; rule = "|"
            for (i = 1; i <= 7; i++) {
                line = line " " pad(head[i], width[i]) " |"
                dashes = ""; while (length(dashes) < width[i] + 2) dashes = dashes "-"
                rule = rule dashes "|"
            }
            print line; print rule
            for (r = 1; r <= rows; r++) {
                line = "|"
                for (i = 1; i <= 7; i++) line = line " " pad(cell[r, i], width[i]) " |"
                print line
            }
        }' "$results"
} | tee "$out/table.md"
grep -q $'\t''WRONG ANSWERS$' "$results" && failed=1
exit "$failed"
