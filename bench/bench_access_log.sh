#!/usr/bin/env bash
# What the access log costs: the program itself (Base64Bitmap --start, headless), once
# without a log and once with --access-log FILE, in the same run. GET /ping on one server
# of each kind started once; POST /bitmap/ of the peers' 100 KB image on servers started
# fresh for every run (the table keeps every upload), one at a time. The two kinds take
# turns, and the first of each round alternates, so that a drift of the machine falls on
# both. wrk -t2 -c32 --latency; prints requests/s, p99 and the server's CPU time per
# request (user and system, from /proc/PID/stat: what other work on a shared machine
# changes least) per run, then the means and with-log/without (target >= 0.95 for
# requests/s). Linux only (the offscreen platform, /proc).
# Environment: ROUNDS (default 3), DURATION (10s), PORT_PLAIN/PORT_LOGGED, BUILD_DIR
# (default build-bench), SKIP_BUILD=1 with SERVER=path to use an existing program.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROUNDS="${ROUNDS:-3}"
DURATION="${DURATION:-10s}"
PORT_PLAIN="${PORT_PLAIN:-18290}"
PORT_LOGGED="${PORT_LOGGED:-18291}"

bench_server_binary Base64Bitmap >/dev/null
PROGRAM="${SERVER:-$BUILD/app/Base64Bitmap}"
"$PEERS/mkdata.sh"
IMAGE="${PEERS_WORK:-${TMPDIR:-/tmp}/peers-work}/data/img-100k.png"

TMP="$(mktemp -d)"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do stop_window_server "$pid"; done
    rm -rf "$TMP"
}
trap cleanup EXIT

# start KIND: starts the program of KIND (plain or logged) on its port; sets PID and
# PID_plain or PID_logged.
start() {
    local port="$PORT_PLAIN" log=()
    if [ "$1" = logged ]; then
        port="$PORT_LOGGED"
        log=(--access-log "$TMP/access.log")
    fi
    QT_QPA_PLATFORM=offscreen "$PROGRAM" --start --port "$port" --listen 127.0.0.1 "${log[@]}" \
        >"$TMP/$1.out" 2>&1 &
    PID=$!
    PIDS+=("$PID")
    printf -v "PID_$1" '%s' "$PID"
    wait_for_pong "$port" "$PID" "$TMP/$1.out"
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# measure CASE KIND: one wrk run of CASE (ping or post) against KIND; prints it and
# appends "CASE KIND req/s p99ms errors cpu-us/request" to the results.
measure() {
    local port="$PORT_PLAIN" pid="$PID_plain" before after
    [ "$2" = plain ] || { port="$PORT_LOGGED"; pid="$PID_logged"; }
    before="$(cpu_ticks "$pid")"
    if [ "$1" = ping ]; then
        wrk -t2 -c32 -d"$DURATION" --latency "http://127.0.0.1:$port/ping" >"$TMP/wrk.txt"
    else
        wrk -t2 -c32 -d"$DURATION" --latency -s "$PEERS/wrk/post.lua" \
            "http://127.0.0.1:$port/bitmap/" -- "$IMAGE" >"$TMP/wrk.txt"
    fi
    after="$(cpu_ticks "$pid")"
    wrk_stats "$TMP/wrk.txt" | awk -v c="$1" -v k="$2" -v t=$(( after - before )) \
        -v hz="$(getconf CLK_TCK)" '{ printf "%s %s %s %s %s %.1f\n", c, k, $2, $3, $4,
                                           ($1 ? t / hz * 1e6 / $1 : 0) }' | tee -a "$TMP/all.txt"
}

# post KIND: a POST run on a fresh server of KIND, stopped afterwards.
post() {
    start "$1"
    measure post "$1"
    stop_window_server "$PID"
    rm -f "$TMP/access.log"
}

echo "Access log off and on, wrk -t2 -c32 -d$DURATION, $ROUNDS rounds"
echo "case kind req/s p99(ms) errors cpu-us/request"
start plain
start logged
for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) = 1 ]; then order="plain logged"; else order="logged plain"; fi
    for kind in $order; do measure ping "$kind"; done
done
for pid in "${PIDS[@]}"; do stop_window_server "$pid"; done
PIDS=()
grep -c '"GET /ping HTTP/1.1" 200 4 ' "$TMP/access.log" | sed 's/^/lines logged for GET \/ping: /'
rm -f "$TMP/access.log"
for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) = 1 ]; then order="plain logged"; else order="logged plain"; fi
    for kind in $order; do post "$kind"; done
done
echo
awk '{ rps[$1 " " $2] += $3; p99[$1 " " $2] += $4; cpu[$1 " " $2] += $6; n[$1 " " $2]++ }
     END { for (c in n) printf "%-13s mean %8.0f req/s  p99 %7.2f ms  %7.1f cpu-us/request\n", c,
                                rps[c] / n[c], p99[c] / n[c], cpu[c] / n[c]
           for (k = 1; k <= 2; k++) { c = k == 1 ? "ping" : "post"
               printf "%s: with log / without %.3fx req/s (target >= 0.95), %.3fx cpu/request\n", c,
                   (rps[c " logged"] / n[c " logged"]) / (rps[c " plain"] / n[c " plain"]),
                   (cpu[c " logged"] / n[c " logged"]) / (cpu[c " plain"] / n[c " plain"]) } }' \
    "$TMP/all.txt" | sort
