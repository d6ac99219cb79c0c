# Shared by the bench scripts (sourced). Sets ROOT, PEERS and BUILD, and gives
# bench_server_binary TARGET: builds TARGET in Release in BUILD (unless SKIP_BUILD=1)
# and prints the path of the program to run (SERVER overrides it).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PEERS="$ROOT/bench/peers"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"

bench_server_binary() {
    local target="$1"
    if [ -z "${SKIP_BUILD:-}" ]; then
        cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DB64_BENCH=ON \
            -DB64_TESTS=OFF >/dev/null
        cmake --build "$BUILD" --target "$target" -j2 >/dev/null
    fi
    echo "${SERVER:-$BUILD/bench/$target}"
}

# start_window_server SERVER PORT LOG [MEMORY_LIMIT]: starts the real window's server
# offscreen on PORT, output to LOG, and waits until it answers /ping. Sets STARTED_PID;
# fails (showing LOG) if the program ends first.
start_window_server() {
    local server="$1" port="$2" log="$3"
    QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$server" "$port" ${4:-} >"$log" 2>&1 &
    STARTED_PID=$!
    wait_for_pong "$port" "$STARTED_PID" "$log"
}

# wait_for_pong PORT PID LOG: waits until the server PID started answers /ping on PORT;
# fails (showing LOG, and ending PID if it still runs) if it ends first or never answers.
wait_for_pong() {
    local port="$1" pid="$2" log="$3"
    for _ in $(seq 1 100); do
        [ "$(curl -s --max-time 1 "http://127.0.0.1:$port/ping" 2>/dev/null || true)" = pong ] \
            && return 0
        kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; return 1; }
        sleep 0.1
    done
    echo "the server on port $port did not answer /ping" >&2
    kill "$pid" 2>/dev/null || true
    return 1
}

# wrk_stats FILE: from wrk --latency output, prints "requests req/s p99-in-ms non-2xx".
wrk_stats() {
    awk '
        /requests in/ { n = $1 }
        /^Requests\/sec:/ { rps = $2 }
        /Non-2xx or 3xx responses:/ { err += $NF }
        $1 == "99%" { v = $2; ms = v + 0
            if (v ~ /us$/) ms /= 1000; else if (v ~ /ms$/) ms += 0; else if (v ~ /s$/) ms *= 1000
            p99 = ms }
        END { printf "%d %.0f %.2f %d\n", n, rps, p99, err }' "$1"
}

# stop_window_server PID: ends a server that start_window_server started (nothing if PID is
# empty) and waits for it.
stop_window_server() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# start_xvfb [SIZE]: starts a virtual X server (default 1920x1080x24) on a free display
# number, with openbox as its window manager when installed, and exports DISPLAY and
# QT_QPA_PLATFORM=xcb so that the window is shown and painted as on a desktop. Sets
# XVFB_PID and WM_PID; stop_xvfb ends both.
start_xvfb() {
    local size="${1:-1920x1080x24}" display
    "$ROOT/scripts/deps" xvfb openbox x11-utils >&2
    for display in $(seq 90 120); do
        [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
    done
    Xvfb ":$display" -screen 0 "$size" -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
    for _ in $(seq 1 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    WM_PID=""
    if command -v openbox >/dev/null; then
        openbox >/dev/null 2>&1 &
        WM_PID=$!
        # Ready once it has announced itself on the root window.
        for _ in $(seq 1 50); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            sleep 0.1
        done
    fi
}

# use_display: shows the window on a virtual X server that is stopped when the script ends,
# or, with OFFSCREEN=1, runs it on the offscreen platform.
use_display() {
    if [ -z "${OFFSCREEN:-}" ]; then
        start_xvfb
        trap stop_xvfb EXIT
    else
        export QT_QPA_PLATFORM=offscreen
    fi
}

stop_xvfb() {
    [ -z "${WM_PID:-}" ] || kill "$WM_PID" 2>/dev/null || true
    [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true
    wait ${WM_PID:-} ${XVFB_PID:-} 2>/dev/null || true
}

# stop_bench_servers: ends what a bench script started, for its EXIT trap: our window's
# server (OURS_PID), the Go peer (GO_PID), the virtual X server, and removes TMP.
stop_bench_servers() {
    stop_window_server "${OURS_PID:-}"
    [ -z "${GO_PID:-}" ] || "$PEERS/stop.sh" "$GO_PID" >/dev/null 2>&1 || true
    stop_xvfb
    [ -z "${TMP:-}" ] || rm -rf "$TMP"
}
