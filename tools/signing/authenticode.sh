# Throwaway Authenticode material made with openssl and osslsigncode: roots, code-signing
# leaves under them, and copies of an unsigned PE file signed by a leaf. Shared by the signing
# fixtures of the tests and the main job's demo files; nothing here is a secret: every key is
# made anew on each run and signs only files made beside it. Sourced with these set:
#   out        the output folder; the keys, certificates and signed files are made in a scratch
#              folder inside it, $work, which goes when the script ends, and `deliver` moves
#              what the script keeps into out
#   unsigned   the unsigned PE file that `sign` signs
#   sign_time  the signing time of every signature, in unix seconds (read when `sign` runs)
# Each signature is SHA-256, carries sign_time as its signing time and no countersignature.

mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat > "$work/openssl.cnf" <<'CNF'
[req]
distinguished_name = dn
[dn]
[root_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# make_root NAME COMMON_NAME: $work/NAME.key and $work/NAME.pem, valid for 20 years.
make_root() {
    openssl req -x509 -config "$work/openssl.cnf" -extensions root_ext -newkey rsa:2048 -nodes \
        -keyout "$work/$1.key" -out "$work/$1.pem" -days 7300 -subj "/CN=$2" -set_serial 1 \
        2>/dev/null
}

# make_leaf NAME ORGANISATION SERIAL ROOT: a code-signing leaf "ORGANISATION" under ROOT,
# $work/NAME.key and $work/NAME.pem, valid for 10 years.
make_leaf() {
    openssl req -config "$work/openssl.cnf" -newkey rsa:2048 -nodes -keyout "$work/$1.key" \
        -out "$work/$1.csr" -subj "/O=$2/CN=$2" 2>/dev/null
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$4.pem" -CAkey "$work/$4.key" \
        -set_serial "$3" -days 3650 -extfile "$work/openssl.cnf" -extensions leaf_ext \
        -out "$work/$1.pem" 2>/dev/null
}

# sign LEAF OUTPUT [ROOT TO INCLUDE]: $unsigned signed by LEAF into $work/OUTPUT.
sign() {
    local extra=()
    [ $# -lt 3 ] || extra=(-ac "$work/$3.pem")
    osslsigncode sign -certs "$work/$1.pem" -key "$work/$1.key" "${extra[@]}" -h sha256 \
        -time "$sign_time" -in "$unsigned" -out "$work/$2" >/dev/null
}

# der_certificate NAME OUTPUT: the certificate $work/NAME.pem in DER into $work/OUTPUT.
der_certificate() {
    openssl x509 -in "$work/$1.pem" -outform DER -out "$work/$2"
}

# public_key_hex NAME: prints the RSA public key of $work/NAME.key as the DER RSAPublicKey
# that a certificate carries (the key bytes a signer's policy lists), in upper-case hexadecimal.
public_key_hex() {
    openssl rsa -in "$work/$1.key" -RSAPublicKey_out -outform DER 2>/dev/null |
        od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'
}

# deliver NAME...: moves $work/NAME into $out, for each NAME.
deliver() {
    local name
    for name in "$@"; do
        mv "$work/$name" "$out/$name"
    done
}
