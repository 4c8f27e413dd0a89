# Sourced by the benchmarks of this folder and docs/take-screenshots: a throw-away testbed for one
# run of the program under Xvfb. start_testbed BUILD WORK CONFIG_ROOT
#   - a simulated token DEMO0000000001 (PIN 12345678), not inserted, in WORK/store;
#   - the test PKI and the download area serving CONFIG_ROOT on 127.0.0.1;
#   - an install directory (English) pointing at it, NORVANE_TM_SETTINGS set;
#   - Xvfb on a free display, DISPLAY set.
# The processes started are in testbed_pids; stop_testbed ends them.
testbed_pids=()
testbed_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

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
    for _ in $(seq 100); do [[ -s "$work/download.out" ]] && break; sleep 0.1; done
    local port
    port=$(head -n1 "$work/download.out")
    "$testbed_top/testbed/ca/write-install" "$work/install" --service-host 127.0.0.1:9 \
        --download-host "127.0.0.1:$port" --lang-dir "$build/lang" --pki "$work/pki" >/dev/null
    export NORVANE_TM_SETTINGS="$work/install/product.ini"

    local display
    for display in $(seq 90 130); do
        [[ -e /tmp/.X11-unix/X$display ]] || break
    done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    testbed_pids+=($!)
    export DISPLAY=":$display"
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
}
