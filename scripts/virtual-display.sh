# Sourced by scripts/demo, bench/startup/testbed-session.sh and through it docs/take-screenshots.
# start_virtual_display WORK
#   Starts Xvfb on a display it picks itself and sets and exports DISPLAY once the display takes a
#   connection; the server's pid is in virtual_display_pid. Its log goes to WORK/xvfb.log.
#   TM_SCREEN sets the screen's size and depth (1024x768x24 unless set).
# -noreset keeps the server as it is when its last client leaves: a resetting server refuses the
# clients that connect meanwhile, such as a program started right after another one ended.
start_virtual_display() {
    local work=$1 number= line _
    rm -f "$work/xvfb.display"
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${TM_SCREEN:-1024x768x24}" \
        3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
    virtual_display_pid=$!
    for _ in $(seq 600); do
        # The server writes its display number and a newline once it listens; read fails on a
        # line without its newline.
        if read -r line 2>/dev/null <"$work/xvfb.display"; then
            number=$line
            break
        fi
        kill -0 "$virtual_display_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z "$number" ]]; then
        echo "Xvfb did not start, see $work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$number"
    for _ in $(seq 600); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "display $DISPLAY took no connection, see $work/xvfb.log" >&2
    return 1
}
