#!/usr/bin/env bash
# Real PKCS#11 clients (OpenSC pkcs11-tool, GnuTLS p11tool, openssl) against the simulated token
# module. One case per run, each in a store of its own.
# usage: clients.sh CASE MODULE TOKENSIM
set -euo pipefail

case_name=$1
module=$2
tokensim=$3
store=$(mktemp -d "${TMPDIR:-/tmp}/tokenmodule-clients-XXXXXX")
trap 'rm -rf "$store"' EXIT
export NORVANE_SIM_STORE=$store
unset NORVANE_SIM_FAULTS
user_pin=1234
so_pin=87654321
url="pkcs11:token=Client%20token"

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}
expect_in() {
    grep -qF -- "$2" <<<"$1" || fail "expected \"$2\" in:"$'\n'"$1"
}
expect_not_in() {
    if grep -qF -- "$2" <<<"$1"; then fail "did not expect \"$2\" in:"$'\n'"$1"; fi
}
p11() {
    pkcs11-tool --module "$module" "$@" 2>&1
}
new_token() {
    "$tokensim" create TOKEN0001 --label "Client token" --pin "$user_pin" --so-pin "$so_pin" "$@" \
        >/dev/null
    "$tokensim" insert TOKEN0001 >/dev/null
}
import_holder() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$store/holder.key" -out "$store/holder.pem" \
        -subj "/CN=Client Holder" -days 2 2>/dev/null
    "$tokensim" import TOKEN0001 --cert "$store/holder.pem" --key "$store/holder.key" \
        --container holder-container >/dev/null
}

case "$case_name" in
list-slots)
    new_token
    out=$(p11 -L)
    expect_in "$out" "Slot 0 (0x0): Norvane Simulated Reader 0"
    expect_in "$out" "token label        : Client token"
    expect_in "$out" "serial num         : TOKEN0001"
    expect_in "$out" "pin min/max        : 4/16"
    expect_in "$out" "Slot 1 (0x1): Norvane Simulated Reader 1"
    out=$(p11 -T)
    expect_in "$out" "Slot 0 (0x0)"
    expect_not_in "$out" "Slot 1"
    ;;
list-objects)
    new_token
    import_holder
    out=$(p11 --login --pin "$user_pin" --list-objects)
    expect_in "$out" "Certificate Object; type = X.509 cert"
    expect_in "$out" "label:      Client Holder"
    expect_in "$out" "Public Key Object; RSA 2048 bits"
    expect_in "$out" "Private Key Object; RSA"
    out=$(p11 --list-objects)
    expect_not_in "$out" "Private Key Object"
    ;;
change-pin)
    new_token
    expect_in "$(p11 --change-pin --pin "$user_pin" --new-pin 5678)" "PIN successfully changed"
    expect_in "$(p11 --login --pin 5678 --list-objects || true)" "Using slot 0"
    expect_in "$(p11 --login --pin "$user_pin" --list-objects || true)" "CKR_PIN_INCORRECT"
    ;;
init-pin)
    new_token --tries 3
    "$tokensim" tries TOKEN0001 --user 0 >/dev/null
    expect_in "$(p11 --login --pin "$user_pin" --list-objects || true)" "CKR_PIN_LOCKED"
    out=$(p11 --login --login-type so --so-pin "$so_pin" --init-pin --pin 4321)
    expect_in "$out" "User PIN successfully initialized"
    out=$(p11 --login --pin 4321 --list-objects) || fail "login with the new PIN: $out"
    [[ $("$tokensim" tries TOKEN0001) == "user 3/3 so 10/10" ]] || fail "counters not reset"
    ;;
keypair-sign-verify)
    new_token
    out=$(p11 --login --pin "$user_pin" --keypairgen --key-type rsa:2048 --id 4242 --label signer)
    expect_in "$out" "Key pair generated"
    echo "data signed on the token" >"$store/data"
    p11 --read-object --type pubkey --id 4242 -o "$store/pub.der" >/dev/null
    openssl pkey -pubin -inform DER -in "$store/pub.der" -out "$store/pub.pem"
    for mechanism in SHA1-RSA-PKCS:sha1 SHA256-RSA-PKCS:sha256; do
        p11 --login --pin "$user_pin" --sign --mechanism "${mechanism%%:*}" --id 4242 \
            -i "$store/data" -o "$store/sig" >/dev/null
        out=$(openssl dgst "-${mechanism##*:}" -verify "$store/pub.pem" -signature "$store/sig" \
            "$store/data")
        expect_in "$out" "Verified OK"
    done
    ;;
read-object)
    new_token
    import_holder
    p11 --read-object --type cert --label "Client Holder" -o "$store/read.der" >/dev/null
    openssl x509 -in "$store/holder.pem" -outform DER -out "$store/holder.der"
    cmp "$store/read.der" "$store/holder.der" || fail "the certificate read back differs"
    ;;
pin-lock)
    new_token --tries 3
    for _ in 1 2 3; do
        expect_in "$(p11 --login --pin 0000 --list-objects || true)" "CKR_PIN_INCORRECT"
    done
    expect_in "$(p11 --login --pin 0000 --list-objects || true)" "CKR_PIN_LOCKED"
    expect_in "$(p11 --login --pin "$user_pin" --list-objects || true)" "CKR_PIN_LOCKED"
    expect_in "$(p11 -L)" "user PIN locked"
    ;;
p11tool-list)
    new_token
    import_holder
    out=$(p11tool --provider "$module" --list-all "$url" 2>&1)
    expect_in "$out" "Type: X.509 Certificate"
    expect_in "$out" "Type: Public key (RSA-2048)"
    expect_in "$out" "Label: Client Holder"
    expect_not_in "$out" "Private key"
    out=$(GNUTLS_PIN=$user_pin p11tool --provider "$module" --login --list-all "$url" 2>&1)
    expect_in "$out" "Type: Private key (RSA-2048)"
    ;;
p11tool-flags)
    # This p11tool shows the count-low and final-try flags; pkcs11-tool shows the lock.
    new_token --tries 3
    expect_not_in "$(p11tool --provider "$module" --list-tokens 2>&1)" "low count"
    p11 --login --pin 0000 --list-objects >/dev/null || true
    expect_in "$(p11tool --provider "$module" --list-tokens 2>&1)" "uPIN low count"
    p11 --login --pin 0000 --list-objects >/dev/null || true
    expect_in "$(p11tool --provider "$module" --list-tokens 2>&1)" "Final uPIN attempt"
    p11 --login --pin 0000 --list-objects >/dev/null || true
    expect_in "$(p11 -L)" "user PIN locked"
    ;;
pkcs11-test)
    new_token
    p11 --login --pin "$user_pin" --keypairgen --key-type rsa:2048 --id 01 --label tester \
        >/dev/null
    out=$(p11 --login --pin "$user_pin" --test)
    expect_in "$out" "No errors"
    expect_in "$out" "SHA1-RSA-PKCS: OK"
    ;;
pkcs11-test-threads)
    # Threads that each initialise (accepting an initialisation already done), read the module
    # and slot information and the token of slot 0, beside the main thread's own use.
    new_token
    out=$(p11 --test-threads ILGISLT0 --test-threads ILGISLT0 --test-threads ILGISLT0 -L)
    expect_in "$out" "all threads have ended with CKR_OK"
    expect_not_in "$out" "some errors"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS: $case_name"
