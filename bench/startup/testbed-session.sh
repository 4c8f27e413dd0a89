# Sourced by the benchmarks of this folder and docs/take-screenshots: a throw-away testbed for one
# run of the program under Xvfb. start_testbed BUILD WORK CONFIG_ROOT
#   - a simulated token DEMO0000000001 (PIN 12345678), not inserted, in WORK/store;
#   - the test PKI and the download area serving CONFIG_ROOT on 127.0.0.1;
#   - an install directory (English) pointing at it, NORVANE_TM_SETTINGS set;
#   - Xvfb on a display of its own, DISPLAY set once it takes connections.
# The processes started are in testbed_pids; stop_testbed ends them.
testbed_pids=()
testbed_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$testbed_top/scripts/virtual-display.sh"

stop_testbed() {
    for pid in "${testbed_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}

start_testbed() {
    local build=$1 work=$2 root=$3
    export LD_LIBRARY_PATH="$build/lib" NORVANE_SIM_STORE="$work/store"
    export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    tokensim="$build/bin/tokensim"
    "$tokensim" create DEMO0000000001 --label "Norvane Demo Token" --pin 12345678 \
        --so-pin 87654321 --min-pin 6 --max-pin 16 >/dev/null

    "$testbed_top/testbed/ca/make-pki" "$work/pki" >/dev/null
    "$testbed_top/testbed/download-area/serve" --pki "$work/pki" --root "$root" \
        >"$work/download.out" 2>/dev/null &
    testbed_pids+=($!)
    local port= line _
    for _ in $(seq 300); do
        if read -r line 2>/dev/null <"$work/download.out"; then
            port=$line
            break
        fi
        sleep 0.1
    done
    [[ -n "$port" ]] || { echo "the download area did not start" >&2; return 1; }
    "$testbed_top/testbed/ca/write-install" "$work/install" --service-host 127.0.0.1:9 \
        --download-host "127.0.0.1:$port" --lang-dir "$build/lang" --pki "$work/pki" >/dev/null
    export NORVANE_TM_SETTINGS="$work/install/product.ini"

    start_virtual_display "$work"
    testbed_pids+=("$virtual_display_pid")
}
