#!/usr/bin/env bash
# Makes the main job's demo files (with tools/signing/authenticode.sh): a throwaway demo root, a
# code-signing leaf under it for each demo company, and copies of an unsigned PE program signed
# by each leaf, together with the values of those files that the sample patterns list.
# Nothing here is a secret: every key is made anew on each build and no private key is kept
# (the demo root's key is gone once the leaves are signed, so nothing else can chain to it).
#   make-demo-files.sh OUT_DIR UNSIGNED_PE
# OUT_DIR receives:
#   demo-root.cer            the demo root (DER), which run.sh adds to the prefix's Root store
#   marrowby-digital.exe     signed by "Marrowby Digital", a company that no list names
#   alderbrook-software.exe  signed by "Alderbrook Software Ltd.", a listed good company
#   brightwater-tools.exe    signed by "Brightwater Tools", whose black list holds its SHA-1
#   cinderfield-systems.exe  signed by "Cinderfield Systems" with a key that is listed as valid
#                            before 2024-01-01 only
#   unsigned.exe             the unsigned program itself
#   pattern-values.txt       "NAME VALUE" lines, which make-samples.sh puts in place of @NAME@
#                            in the sample descriptions
# Each signature carries the time of the build as its signing time, within its leaf's validity.
set -euo pipefail

out=$1
unsigned=$2

. "$(dirname "$0")/../signing/authenticode.sh"

make_root demo-root "Kestrum Demo Root"
make_leaf leaf-marrowby "Marrowby Digital" 0x2001 demo-root
make_leaf leaf-alderbrook "Alderbrook Software Ltd." 0x2002 demo-root
make_leaf leaf-brightwater "Brightwater Tools" 0x2003 demo-root
make_leaf leaf-cinderfield "Cinderfield Systems" 0x2004 demo-root

sign_time=$(date +%s)
sign leaf-marrowby marrowby-digital.exe
sign leaf-alderbrook alderbrook-software.exe
sign leaf-brightwater brightwater-tools.exe
sign leaf-cinderfield cinderfield-systems.exe
cp "$unsigned" "$work/unsigned.exe"
der_certificate demo-root demo-root.cer
{
    printf 'BRIGHTWATER_TOOLS_SHA1 %s\n' \
        "$(sha1sum "$work/brightwater-tools.exe" | cut -d' ' -f1 | tr 'a-f' 'A-F')"
    printf 'CINDERFIELD_SYSTEMS_KEY %s\n' "$(public_key_hex leaf-cinderfield)"
} > "$work/pattern-values.txt"

deliver demo-root.cer marrowby-digital.exe alderbrook-software.exe brightwater-tools.exe \
        cinderfield-systems.exe unsigned.exe pattern-values.txt
