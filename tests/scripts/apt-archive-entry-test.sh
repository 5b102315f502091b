#!/usr/bin/env bash
# scripts/apt-archive-entry.sh on sample apt configurations: each case is a folder of sources
# and the entry expected from it.
set -euo pipefail
entry=$(cd "$(dirname "$0")/../../scripts" && pwd)/apt-archive-entry.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED: runs the script on $work/NAME.
check() {
    local got status=0
    got=$("$entry" "$work/$1" 2>&1) || status=$?
    if [ "$2" = "none" ]; then
        if [ "$status" -eq 0 ]; then
            echo "FAIL $1: expected no entry, got:"; echo "$got"; failures=$((failures + 1))
        fi
        return
    fi
    if [ "$status" -ne 0 ] || [ "$got" != "$2" ]; then
        echo "FAIL $1 (status $status): got"; echo "$got"; echo "expected"; echo "$2"
        failures=$((failures + 1))
    fi
}
sources() { mkdir -p "$work/$1/sources.list.d"; cat > "$work/$1/sources.list.d/$2"; }
one_line() { mkdir -p "$work/$1/sources.list.d"; cat > "$work/$1/sources.list"; }

expected() {
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\n' "$1"
    [ "$#" -lt 2 ] || printf '%s\n' "$2"
}

# Fields in any order, comments between them; the URI and keyring of the same stanza.
sources reordered debian.sources <<'SRC'
Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /keys/security.gpg

# the main archive
Signed-By: /keys/archive.gpg
Components: main contrib
Suites: bookworm bookworm-updates
# a snapshot would go here
URIs: http://mirror.example/debian http://other.example/debian
Types: deb
SRC
check reordered "$(expected http://mirror.example/debian 'Signed-By: /keys/archive.gpg')"

# Field names in any letter case; a disabled stanza and a deb-src stanza are passed over.
sources cases a.sources <<'SRC'
types: deb
uris: http://disabled.example/debian
suites: bookworm
enabled: no

types: deb-src
uris: http://src.example/debian
suites: bookworm

TYPES: deb
SUITES: bookworm
URIS: http://upper.example/debian
SRC
check cases "$(expected http://upper.example/debian)"

# A stanza ends with its file; the next file's stanza does not borrow its fields.
sources split 1.sources <<'SRC'
Types: deb
URIs: http://first.example/debian
Suites: trixie
Signed-By: /keys/first.gpg
SRC
sources split 2.sources <<'SRC'
Suites: bookworm
URIs: http://second.example/debian
Types: deb
SRC
check split "$(expected http://second.example/debian)"

# A key given inline is copied with its continuation lines.
sources inline k.sources <<'SRC'
Types: deb
URIs: http://inline.example/debian
Suites: bookworm
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZabc
 -----END PGP PUBLIC KEY BLOCK-----
Components: main
SRC
check inline "$(expected http://inline.example/debian 'Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZabc
 -----END PGP PUBLIC KEY BLOCK-----')"

# One-line sources: [options] stripped, signed-by among them kept as the keyring.
one_line options <<'SRC'
# deb cdrom:[Debian]/ bookworm main
deb-src http://src.example/debian bookworm main
deb [arch=amd64 signed-by=/keys/line.gpg] http://line.example/debian bookworm main
SRC
check options "$(expected http://line.example/debian 'Signed-By: /keys/line.gpg')"
one_line plain <<'SRC'
deb http://security.example/debian-security bookworm-security main
deb	http://plain.example/debian   bookworm main contrib
SRC
check plain "$(expected http://plain.example/debian)"
mkdir -p "$work/list-file/sources.list.d"
echo "deb [ trusted=no ] http://listfile.example/debian bookworm main" \
    > "$work/list-file/sources.list.d/extra.list"
check list-file "$(expected http://listfile.example/debian)"

# deb822 comes before the one-line sources.
sources both d.sources <<'SRC'
Types: deb
URIs: http://deb822.example/debian
Suites: bookworm
SRC
echo "deb http://oneline.example/debian bookworm main" > "$work/both/sources.list"
check both "$(expected http://deb822.example/debian)"

# Nothing for bookworm.
sources nothing x.sources <<'SRC'
Types: deb
URIs: http://trixie.example/debian
Suites: trixie
SRC
check nothing none
mkdir -p "$work/empty"
check empty none

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
