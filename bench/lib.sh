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

# start_window_server SERVER PORT LOG: starts the real window's server offscreen on PORT,
# output to LOG, and waits until it answers /ping. Sets STARTED_PID; fails (showing LOG) if
# the program ends first.
start_window_server() {
    local server="$1" port="$2" log="$3"
    QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$server" "$port" >"$log" 2>&1 &
    STARTED_PID=$!
    for _ in $(seq 1 100); do
        [ "$(curl -s --max-time 1 "http://127.0.0.1:$port/ping" 2>/dev/null || true)" = pong ] \
            && return 0
        kill -0 "$STARTED_PID" 2>/dev/null || { cat "$log" >&2; return 1; }
        sleep 0.1
    done
    echo "the server on port $port did not answer /ping" >&2
    kill "$STARTED_PID" 2>/dev/null || true
    return 1
}

# stop_window_server PID: ends a server that start_window_server started (nothing if PID is
# empty) and waits for it.
stop_window_server() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
