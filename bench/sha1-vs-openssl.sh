#!/usr/bin/env bash
# Runs the module's SHA-1 throughput tool under Wine beside `openssl speed` (native, one
# core) on the same machine, and prints both figures and their ratio, and result lines for
# bench/run.sh (BenchHarness.h) of the best routine against OpenSSL (goal: at least 90%).
#   bench/sha1-vs-openssl.sh [BUILD_DIR] [memory MiB] [file MiB] [repetitions] [openssl seconds]
# Both run pinned to the same core when taskset is present (KX_BENCH_CPU, default 1). The
# file figure is also set beside `openssl dgst -sha1` of a file of the same size. OpenSSL's
# figures without SHA instructions (OPENSSL_ia32cap masking the SHA bit, then also SSSE3, AVX
# and AVX2) are shown beside the portable routine for reference.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build}
memory_mib=${2:-256}
file_mib=${3:-256}
reps=${4:-5}
openssl_seconds=${5:-3}
tool="$build_dir/bin/kxbench_sha1.exe"
[ -f "$tool" ] || { echo "missing $tool: build first (scripts/build.sh)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl missing: apt-get install openssl" >&2; exit 1; }

pin=()
if command -v taskset >/dev/null; then
    pin=(taskset -c "${KX_BENCH_CPU:-1}")
fi

# OpenSSL reports thousands of bytes per second; the result is in MB/s (10^6 B/s).
openssl_mbps() {
    "${pin[@]}" env "$@" openssl speed -evp sha1 -bytes 16384 -seconds "$openssl_seconds" 2>/dev/null |
        awk '$1 == "sha1" { v = $2; sub(/k$/, "", v); printf "%.1f", v / 1000 }'
}

echo "== module SHA-1 under Wine: $tool $memory_mib $file_mib $reps"
ours=$("${pin[@]}" "$root/scripts/wine-run.sh" "$build_dir/wineprefix" "$tool" \
    "$memory_mib" "$file_mib" "$reps" | tr -d '\r')
echo "$ours"

echo "== openssl speed -evp sha1 -bytes 16384 -seconds $openssl_seconds (native, one core)"
ossl=$(openssl_mbps)
ossl_nosha=$(openssl_mbps OPENSSL_ia32cap=":~0x20000000")
# Also without SSSE3, AVX and AVX2: OpenSSL's plain integer routine.
ossl_scalar=$(openssl_mbps OPENSSL_ia32cap="~0x1000020000000000:~0x20000020")
echo "openssl sha1 $ossl MB/s; without SHA instructions $ossl_nosha MB/s;" \
    "integer routine only $ossl_scalar MB/s"

# OpenSSL hashing a file of the same size from the page cache, best of the repetitions.
ossl_file=""
if [ "$file_mib" -gt 0 ]; then
    file=$(mktemp "${TMPDIR:-/tmp}/kxbench_sha1.XXXXXX")
    trap 'rm -f "$file"' EXIT
    head -c "$((file_mib * 1048576))" /dev/urandom >"$file"
    best_ns=""
    for _ in $(seq "$reps"); do
        start=$(date +%s%N)
        "${pin[@]}" openssl dgst -sha1 "$file" >/dev/null
        ns=$(($(date +%s%N) - start))
        if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
    done
    ossl_file=$(awk -v b="$((file_mib * 1048576))" -v ns="$best_ns" 'BEGIN { printf "%.1f", b / ns * 1000 }')
    echo "openssl dgst -sha1 of a $file_mib MiB file: $ossl_file MB/s"
fi

figure() {  # case routine
    echo "$ours" | awk -v c="$1" -v r="$2" '$1 == "sha1" && $2 == c && $3 == r { print $4 }'
}
ratio() {  # ours reference
    awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == 0) print "n/a"; else printf "%.1f%%", 100 * a / b }'
}

echo "== ratio to OpenSSL (goal: at least 90%)"
best=$(echo "$ours" | awk '/best routine/ { print $NF }')
for row in "ops16k $best $ossl" "memory $best $ossl" "file $best $ossl" \
           "file $best ${ossl_file:-0} dgst" \
           "ops16k portable $ossl_nosha" "memory portable $ossl_nosha" \
           "memory portable $ossl_scalar scalar"; do
    set -- $row
    value=$(figure "$1" "$2")
    [ -n "$value" ] || continue
    reference=$3
    label="openssl speed"
    [ "${4:-}" = dgst ] && label="openssl dgst of a file"
    [ "$2" = portable ] && [ "$best" != portable ] && label="openssl speed without SHA instructions"
    [ "${4:-}" = scalar ] && label="openssl speed, integer routine only"
    printf '%-7s %-8s %9s MB/s  vs %s %s MB/s  = %s\n' "$1" "$2" "$value" "$label" \
        "$reference" "$(ratio "$value" "$reference")"
done

# Result lines: the best routine against OpenSSL's figure (the file against openssl dgst).
row() {  # case figure reference label
    [ -n "$2" ] && [ -n "$3" ] || return 0
    awk -v c="$1" -v a="$2" -v b="$3" -v l="$4" 'BEGIN {
        r = b > 0 ? 100 * a / b : 0
        printf "KXBENCH\tSHA-1 %s, over %s\t%s MB/s\t-\t%s MB/s openssl\t%.1f%%\t>= 90%%\t%s\n",
            c, l, a, b, r, (r >= 90 ? "yes" : "no")
    }'
}
row "16 KiB digests ($best)" "$(figure ops16k "$best")" "$ossl" "openssl speed"
row "in memory ($best)" "$(figure memory "$best")" "$ossl" "openssl speed"
[ -z "$ossl_file" ] || row "of a $file_mib MiB file ($best)" "$(figure file "$best")" "$ossl_file" "openssl dgst"
