# Shared helpers of the test PKI scripts; sourced, never run.

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

need_value() {
    [ "$#" -ge 2 ] && [ -n "$2" ] || die "option $1 needs a value"
}

# The OpenSSL CA configuration that make-pki writes beside the certificates.
pki_config() {
    echo "$1/ca/openssl.cnf"
}

# openssl ca rewrites its database and serial file on every issue; one writer at a time.
# Runs the given command while holding the PKI's lock.
with_ca_lock() {
    local dir=$1
    shift
    (
        flock 9 || exit 1
        "$@"
    ) 9>"$dir/ca/lock"
}

# Seconds since the epoch to the notBefore/notAfter form openssl ca takes.
ca_time() {
    date -u -d "@$1" +%Y%m%d%H%M%SZ
}

# ini_value FILE SECTION KEY: the value of KEY in [SECTION] of a plain INI file.
ini_value() {
    awk -v section="[$2]" -v key="$3" '
        /^\[/ { current = $0; next }
        current == section && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
    ' "$1"
}
