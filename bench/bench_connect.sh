#!/usr/bin/env bash
# Connections opened per second: GET /ping with a new connection for every request
# (wrk -H "Connection: close"), from one client (-t1 -c1) and from 64 at once (-t2 -c64),
# against the real window's server (window_server, window shown on a virtual X server),
# the Go peer and nginx, measured alternately. Prints every run (connections/s, p99,
# errors), then the means and each against ours.
# Environment: MODE (xvfb or offscreen), ROUNDS (3), DURATION (5s), PORT_OURS/PORT_GO/
# PORT_NGINX, BUILD_DIR (build-bench), SKIP_BUILD=1 with SERVER=path.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
MODE="${MODE:-xvfb}"
ROUNDS="${ROUNDS:-3}"
DURATION="${DURATION:-5s}"
PORT_OURS="${PORT_OURS:-18231}"
PORT_GO="${PORT_GO:-18232}"
PORT_NGINX="${PORT_NGINX:-18233}"

SERVER="$(bench_server_binary window_server)"
TMP="$(mktemp -d)"
OURS_PID=""
GO_PID=""
NGINX_PID=""
cleanup() {
    [ -z "$NGINX_PID" ] || "$PEERS/stop.sh" "$NGINX_PID" >/dev/null 2>&1 || true
    stop_bench_servers
}
trap cleanup EXIT
[ "$MODE" = offscreen ] && OFFSCREEN=1
use_display
start_window_server "$SERVER" "$PORT_OURS" "$TMP/ours.log"
OURS_PID="$STARTED_PID"
GO_PID="$("$PEERS/start.sh" go "$PORT_GO")"
NGINX_PID="$("$PEERS/start.sh" nginx "$PORT_NGINX")"

# run NAME PORT CLIENTS: appends "NAME CLIENTS conn/s p99ms errors".
run() {
    local name="$1" port="$2" clients="$3" threads=2
    [ "$clients" = 1 ] && threads=1
    wrk -t"$threads" -c"$clients" -d"$DURATION" --latency -H "Connection: close" \
        "http://127.0.0.1:$port/ping" >"$TMP/wrk.txt" 2>&1 || true
    awk -v s="$name" -v c="$clients" '
        /^Requests\/sec:/ { rps = $2 }
        /Socket errors:/ { err += $4 + $6 + $8 + $10 }
        /Non-2xx or 3xx responses:/ { err += $NF }
        $1 == "99%" { v = $2; ms = v + 0
            if (v ~ /us$/) ms /= 1000; else if (v ~ /ms$/) ms += 0; else if (v ~ /s$/) ms *= 1000
            p99 = ms }
        END { printf "%s %d %.0f %.2f %d\n", s, c, rps, p99, err }' "$TMP/wrk.txt" \
        | tee -a "$TMP/all.txt"
}

echo "mode $MODE: server clients conn/s p99(ms) errors"
for _ in $(seq 1 "$ROUNDS"); do
    for clients in 1 64; do
        run ours "$PORT_OURS" "$clients"
        run go "$PORT_GO" "$clients"
        run nginx "$PORT_NGINX" "$clients"
    done
done
echo "--- means (conn/s) and against ours"
awk '{ s[$1 " " $2] += $3; n[$1 " " $2]++ } END {
    for (c = 1; c <= 64; c += 63) { o = s["ours " c] / n["ours " c]
        g = s["go " c] / n["go " c]; x = s["nginx " c] / n["nginx " c]
        printf "%2d client(s): ours %.0f, go %.0f (ours/go %.2fx), nginx %.0f (ours/nginx %.2fx)\n",
            c, o, g, o / g, x, o / x } }' "$TMP/all.txt"
