#!/usr/bin/env bash
# Benchmark of the simulated token module beside SoftHSMv2, in one process: both tokens get the
# same 20 certificates and a 2048-bit key pair made on the token, then tm_bench_tokenmodule times
# the scenarios and this script prints each ratio (simulated / SoftHSMv2; target: at most 1.2).
# Builds nothing: it uses what is in the build directory.
# usage: run-bench.sh [BUILD_DIR]      (default: $TM_BUILD_DIR, else <repo>/build)
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TM_BUILD_DIR:-$top/build}}
bench=$build/bin/tm_bench_tokenmodule
tokensim=$build/bin/tokensim
module=$build/lib/libnorvane_dov11_v1.so
softhsm=/usr/lib/softhsm/libsofthsm2.so
for file in "$bench" "$tokensim" "$module" "$softhsm"; do
    [[ -e $file ]] || { echo "run-bench: $file is missing (build tm_bench_tokenmodule, tokensim, tm_token_module; install softhsm2)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tokenmodule-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
pin=123456
so_pin=12345678

# The same 20 certificates for both tokens.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/holder.key" 2>/dev/null
for i in $(seq -w 1 20); do
    openssl req -x509 -key "$work/holder.key" -subj "/CN=Bench Holder $i/O=Norvane Bench" \
        -days 30 -outform DER -out "$work/cert$i.der" 2>/dev/null
done

export NORVANE_SIM_STORE=$work/simulated
"$tokensim" create BENCH0001 --label Bench --pin "$pin" --so-pin "$so_pin" --memory 262144 \
    >/dev/null
"$tokensim" insert BENCH0001 >/dev/null
for i in $(seq -w 1 20); do
    "$tokensim" import BENCH0001 --cert "$work/cert$i.der" --container "bench-$i" >/dev/null
done

export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir -p "$work/softhsm"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$work/softhsm" >"$SOFTHSM2_CONF"
softhsm2-util --init-token --free --label Bench --pin "$pin" --so-pin "$so_pin" >/dev/null
for i in $(seq -w 1 20); do
    pkcs11-tool --module "$softhsm" --login --pin "$pin" --write-object "$work/cert$i.der" \
        --type cert --id "$i" --label "Bench Holder $i" >/dev/null 2>&1
done

for m in "$module" "$softhsm"; do
    pkcs11-tool --module "$m" --login --pin "$pin" --keypairgen --key-type rsa:2048 --id 99 \
        --label signer >/dev/null 2>&1
done

"$bench" "simulated=$module:$pin" "softhsm2=$softhsm:$pin" | tee "$work/result"
echo
awk 'NR > 1 { ratio = $2 / $3; printf "%-30s ratio %.2f %s\n", $1, ratio, (ratio <= 1.2 ? "(within 1.2x)" : "(ABOVE 1.2x)") }' \
    "$work/result"
