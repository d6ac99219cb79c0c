#!/usr/bin/env bash
# Big uploads and downloads, with the window shown: the real window's server
# (window_server) and the Go peer of bench/peers, started fresh, measured alternately.
#   64m-up    POST /bitmap/ of 64 MiB of random bytes, one client (curl), COUNT times a round
#   64m-down  GET /bitmap/ID of that upload, the same way
#   4m-post   POST of the peers' 4 MB picture from 8 kept-alive connections (wrk -t2 -c8)
# Prints every run (MB/s for the 64 MiB cases, uploads/s for 4m-post), then the means and
# ours/go. MODES: "xvfb" (default; a virtual X server with a window manager) or "offscreen".
# Environment: ROUNDS (3), COUNT (4), DURATION (5s), PORT_OURS/PORT_GO, BUILD_DIR
# (build-bench), SKIP_BUILD=1 with SERVER=path to use an existing binary.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
MODE="${MODE:-xvfb}"
ROUNDS="${ROUNDS:-3}"
COUNT="${COUNT:-4}"
DURATION="${DURATION:-5s}"
PORT_OURS="${PORT_OURS:-18221}"
PORT_GO="${PORT_GO:-18222}"

SERVER="$(bench_server_binary window_server)"
"$PEERS/mkdata.sh"
IMAGE4M="${PEERS_WORK:-${TMPDIR:-/tmp}/peers-work}/data/img-4m.png"
TMP="$(mktemp -d)"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$TMP/64m.bin"
OURS_PID=""
GO_PID=""
trap stop_bench_servers EXIT
[ "$MODE" = offscreen ] && OFFSCREEN=1
use_display

# big NAME PORT: COUNT uploads of 64 MiB then COUNT downloads of the last one; appends
# "NAME 64m-up MB/s" and "NAME 64m-down MB/s".
big() {
    local name="$1" port="$2" id
    : >"$TMP/times"
    for _ in $(seq 1 "$COUNT"); do
        curl -s -o "$TMP/id" -w 'up %{time_total}\n' --data-binary @"$TMP/64m.bin" \
            -H 'Content-Type: application/octet-stream' "http://127.0.0.1:$port/bitmap/" \
            >>"$TMP/times"
    done
    id="$(cat "$TMP/id")"
    for _ in $(seq 1 "$COUNT"); do
        curl -s -o /dev/null -w 'down %{time_total}\n' "http://127.0.0.1:$port/bitmap/$id" \
            >>"$TMP/times"
    done
    awk -v n="$name" '{ t[$1] += $2; c[$1]++ } END {
        printf "%s 64m-up %.0f\n%s 64m-down %.0f\n", n, c["up"] * 67.108864 / t["up"],
            n, c["down"] * 67.108864 / t["down"] }' "$TMP/times" | tee -a "$TMP/all.txt"
}

post4m() {
    local name="$1" port="$2"
    wrk -t2 -c8 -d"$DURATION" -s "$PEERS/wrk/post.lua" "http://127.0.0.1:$port/bitmap/" \
        -- "$IMAGE4M" >"$TMP/wrk.txt"
    awk -v n="$name" '/^Requests\/sec:/ { printf "%s 4m-post %.1f\n", n, $2 }' "$TMP/wrk.txt" \
        | tee -a "$TMP/all.txt"
}

echo "mode $MODE, $ROUNDS rounds; 64 MiB cases in MB/s (curl, $COUNT each), 4m-post uploads/s"
for _ in $(seq 1 "$ROUNDS"); do
    for name in ours go; do
        if [ "$name" = ours ]; then
            start_window_server "$SERVER" "$PORT_OURS" "$TMP/ours.log"
            OURS_PID="$STARTED_PID"
            big ours "$PORT_OURS"
            post4m ours "$PORT_OURS"
            stop_window_server "$OURS_PID"
            OURS_PID=""
        else
            GO_PID="$("$PEERS/start.sh" go "$PORT_GO")"
            big go "$PORT_GO"
            post4m go "$PORT_GO"
            "$PEERS/stop.sh" "$GO_PID" >/dev/null 2>&1 || true
            GO_PID=""
        fi
    done
done
echo "--- means (ours, go, ours/go)"
awk '{ s[$2 " " $1] += $3; n[$2 " " $1]++ } END {
    split("64m-up 64m-down 4m-post", cases, " ")
    for (i = 1; i <= 3; i++) { c = cases[i]; o = s[c " ours"] / n[c " ours"]; g = s[c " go"] / n[c " go"]
        printf "%-9s %8.1f %8.1f %5.2fx\n", c, o, g, o / g } }' "$TMP/all.txt"
