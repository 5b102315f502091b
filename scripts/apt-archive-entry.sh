#!/usr/bin/env bash
# Prints a deb-src entry (deb822) for the machine's own Debian bookworm archive: the URI and the
# keyring of the first enabled "deb" entry of suite bookworm. The deb822 sources are read first,
# whatever the order of their fields (URIs and Signed-By come from the same stanza); then the
# one-line sources, with their [options] stripped (signed-by= among them is the keyring). An
# entry without a keyring of its own gives one without Signed-By: the same keys are trusted.
#   scripts/apt-archive-entry.sh [APT_ETC_DIR]      (default /etc/apt)
# Exit status 1 when no such entry is found.
set -euo pipefail
etc=${1:-/etc/apt}
suite=bookworm
shopt -s nullglob

# URIs and Signed-By of the first matching deb822 stanza, as "URIs: ..." and the Signed-By
# field as written (a path, or a key block on its continuation lines).
from_deb822() {
    [ "$#" -gt 0 ] || return 1
    awk -v suite="$suite" '
        function reset() { types = ""; suites = ""; uri = ""; signedBy = ""; enabled = ""; field = "" }
        function flush() {
            if (!found && types ~ /(^|[ \t])deb([ \t]|$)/ &&
                suites ~ ("(^|[ \t])" suite "([ \t]|$)") && enabled != "no" && uri != "") {
                print "URIs: " uri
                if (signedBy != "") print signedBy
                found = 1
            }
            reset()
        }
        BEGIN { reset() }
        FNR == 1 { flush() }                       # a stanza ends with its file
        /^#/ { next }                              # comment lines
        /^[ \t]*$/ { flush(); next }               # a blank line ends a stanza
        /^[ \t]/ {                                 # a continuation line
            if (field == "signed-by") signedBy = signedBy "\n" $0
            next
        }
        {
            colon = index($0, ":")
            if (colon == 0) next
            field = tolower(substr($0, 1, colon - 1))
            value = substr($0, colon + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (field == "types") types = value
            else if (field == "suites") suites = value
            else if (field == "uris") { split(value, uris, /[ \t]+/); uri = uris[1] }
            else if (field == "signed-by") signedBy = "Signed-By:" (value == "" ? "" : " " value)
            else if (field == "enabled") enabled = tolower(value)
        }
        END { flush(); exit found ? 0 : 1 }
    ' "$@"
}

# The same from one-line entries: "deb [options] URI SUITE COMPONENT...".
from_one_line() {
    [ "$#" -gt 0 ] || return 1
    awk -v suite="$suite" '
        /^[ \t]*(#|$)/ { next }
        {
            line = $0
            options = ""
            if (match(line, /\[[^]]*\]/)) {
                options = substr(line, RSTART + 1, RLENGTH - 2)
                line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
            }
            n = split(line, f, " ")
            if (n < 3 || f[1] != "deb" || f[3] != suite) next
            print "URIs: " f[2]
            split(options, o, " ")
            for (i in o) {
                if (tolower(substr(o[i], 1, 10)) == "signed-by=") print "Signed-By: " substr(o[i], 11)
            }
            found = 1
            exit
        }
        END { exit found ? 0 : 1 }
    ' "$@"
}

one_line_files=()
[ -f "$etc/sources.list" ] && one_line_files+=("$etc/sources.list")
one_line_files+=("$etc"/sources.list.d/*.list)

archive=$(from_deb822 "$etc"/sources.list.d/*.sources) ||
    archive=$(from_one_line "${one_line_files[@]}") || exit 1
uri_line=${archive%%$'\n'*}
keyring=
[ "$archive" = "$uri_line" ] || keyring=${archive#*$'\n'}
echo "Types: deb-src"
echo "$uri_line"
echo "Suites: $suite"
echo "Components: main"
[ -z "$keyring" ] || echo "$keyring"
