#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, as root.
# Idempotent: every step checks first and does nothing when its work is already there.
#   scripts/setup.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(mkdir -p "${1:-$here/../build}" && cd "${1:-$here/../build}" && pwd)
deps_dir="$build_dir/deps"
mkdir -p "$deps_dir"

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 googletest
          cmake ninja-build dpkg-dev xz-utils binutils-mingw-w64-x86-64 util-linux
          openssl osslsigncode python3)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

apt_updated=0
apt_update() {
    if [ "$apt_updated" = 0 ]; then
        apt-get update -qq
        apt_updated=1
    fi
}

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt_update
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# expat has no mingw package: its Debian source is fetched and cross-built by the project's CMake.
expat_src="$deps_dir/expat-src"
# fetch_expat [loud]: apt-get source into a fresh folder; "loud" shows apt's complaints.
fetch_expat() {
    local complaints=/dev/null
    [ "${1:-}" != loud ] || complaints=/dev/stderr
    rm -rf "$deps_dir/expat-fetch"
    mkdir -p "$deps_dir/expat-fetch"
    (cd "$deps_dir/expat-fetch" && { apt-get source -qq expat=2.5.0-1+deb12u2 >/dev/null 2>&1 \
        || apt-get source -qq expat >/dev/null 2>"$complaints"; })
}
if [ ! -f "$expat_src/.ready" ]; then
    rm -rf "$expat_src"
    # apt-get source needs a deb-src entry. Tried first as the machine is (then with fresh
    # lists); only when that fails is an entry added, for the same archive and keyring as the
    # machine's own bookworm entry.
    if ! fetch_expat; then
        apt_update
        if ! fetch_expat; then
            src_list=/etc/apt/sources.list.d/kestrum-deb-src.sources
            if [ ! -f "$src_list" ]; then
                entry=$("$here/apt-archive-entry.sh") \
                    || { echo "setup: no bookworm archive entry found in the apt sources" >&2; exit 1; }
                printf '%s\n' "$entry" > "$src_list"
                echo "setup: added $src_list so that apt-get source finds expat"
            fi
            apt-get update -qq
            fetch_expat loud || { echo "setup: apt-get source expat failed" >&2; exit 1; }
        fi
    fi
    unpacked=$(find "$deps_dir/expat-fetch" -maxdepth 1 -type d -name 'expat-2.5.0*' | head -n 1)
    [ -n "$unpacked" ] || { echo "setup: expat 2.5.0 source not found" >&2; exit 1; }
    mv "$unpacked" "$expat_src"
    rm -rf "$deps_dir/expat-fetch"
    # The CMake template defines XML_DTD empty while a Debian patch tests "#if XML_DTD == 1".
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat/expat_config.h.cmake"
    touch "$expat_src/.ready"
fi
echo "$expat_src/expat" > "$deps_dir/expat-path"
