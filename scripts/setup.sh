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
          cmake ninja-build dpkg-dev xz-utils binutils-mingw-w64-x86-64 util-linux)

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
if [ ! -f "$expat_src/.ready" ]; then
    # A deb-src entry for the same archive as the machine's own bookworm entry.
    src_list=/etc/apt/sources.list.d/kestrum-deb-src.sources
    if ! grep -rqs "^Types:.*deb-src" /etc/apt/sources.list.d/ && [ ! -f "$src_list" ]; then
        uri=$(awk '/^URIs:/{u=$2} /^Suites:/ && / bookworm( |$)/{if(u!=""){print u; exit}}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
        if [ -z "$uri" ]; then
            uri=$(awk '$1=="deb" && $3=="bookworm"{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
        fi
        [ -n "$uri" ] || { echo "setup: no bookworm archive entry found in the apt sources" >&2; exit 1; }
        cat > "$src_list" <<SRC
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        apt_updated=0
    fi
    apt_update
    rm -rf "$expat_src" "$deps_dir/expat-fetch"
    mkdir -p "$deps_dir/expat-fetch"
    (cd "$deps_dir/expat-fetch" && apt-get source -qq expat=2.5.0-1+deb12u2 >/dev/null 2>&1 \
        || apt-get source -qq expat >/dev/null)
    unpacked=$(find "$deps_dir/expat-fetch" -maxdepth 1 -type d -name 'expat-2.5.0*' | head -n 1)
    [ -n "$unpacked" ] || { echo "setup: expat 2.5.0 source not found" >&2; exit 1; }
    mv "$unpacked" "$expat_src"
    rm -rf "$deps_dir/expat-fetch"
    # The CMake template defines XML_DTD empty while a Debian patch tests "#if XML_DTD == 1".
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat/expat_config.h.cmake"
    touch "$expat_src/.ready"
fi
echo "$expat_src/expat" > "$deps_dir/expat-path"
