#!/usr/bin/env bash
# The headless program from start to its first pong, and what it holds once idle: builds
# Base64Bitmap in Release in build-bench and runs it RUNS times without a display
# (--start --listen 127.0.0.1), printing the median time from launch to the first answer of
# GET /ping, and, one second after it, its resident memory (VmRSS) and the shared libraries
# it has mapped (with those of Qt Widgets, Qt DBus and any platform plugin named).
# BEFORE=PATH measures another build of the program the same way, side by side.
# Environment: RUNS (default 15), PORT (9310), BUILD_DIR, SKIP_BUILD=1, BEFORE.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
if [ -z "${SKIP_BUILD:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DB64_BENCH=ON \
        -DB64_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target Base64Bitmap -j2 >/dev/null
fi
AFTER="${SERVER:-$BUILD/app/Base64Bitmap}"
RUNS="${RUNS:-15}"
PORT="${PORT:-9310}"

# measure NAME PROGRAM: one line of figures for PROGRAM.
measure() {
    local name="$1" program="$2" times=() rss=() libs="" marked="" log pid start
    log="$(mktemp)"
    for _ in $(seq 1 "$RUNS"); do
        start=$(date +%s%N)
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --start \
            --port "$PORT" --listen 127.0.0.1 >"$log" 2>&1 &
        pid=$!
        until [ "$(curl -s --max-time 1 "http://127.0.0.1:$PORT/ping" 2>/dev/null || true)" = pong ]; do
            kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
        done
        times+=($((($(date +%s%N) - start) / 1000000)))
        sleep 1
        rss+=($(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"))
        libs=$(awk '$6 ~ /\.so/ { print $6 }' "/proc/$pid/maps" | sort -u)
        kill -TERM "$pid"
        wait "$pid" || true
    done
    # None of them is what a headless run should map: grep finding nothing is no failure.
    marked=$(echo "$libs" | { grep -E 'Qt6Widgets|Qt6DBus|platforms/' || true; } \
        | xargs -r -n1 basename | tr '\n' ' ')
    printf '%-8s first pong %s ms (median of %d; %s..%s), VmRSS %s KiB, %d .so mapped; %s\n' \
        "$name" \
        "$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
        "$RUNS" "$(printf '%s\n' "${times[@]}" | sort -n | head -1)" \
        "$(printf '%s\n' "${times[@]}" | sort -n | tail -1)" \
        "$(printf '%s\n' "${rss[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
        "$(echo "$libs" | grep -c .)" "${marked:-none of Qt Widgets, Qt DBus, a platform plugin}"
    [ -s "$log" ] && { echo "  its output:"; sed 's/^/    /' "$log"; }
    rm -f "$log"
}

echo "load: $(uptime)"
[ -n "${BEFORE:-}" ] && measure before "$BEFORE"
measure after "$AFTER"
echo "load: $(uptime)"
