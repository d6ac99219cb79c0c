#!/usr/bin/env bash
# How clients use the server, with the window shown: against the real window's server
# (window_server) and the Go peer of bench/peers. Both servers are started fresh for every
# run, so each run begins with an empty table. Runs alternate (ours, go, ours, go, ...).
# CASES picks what is measured (all by default):
#   16b        POST /bitmap/ of 16 bytes from 8 keep-alive connections (wrk -t2 -c8)
#   100k       the same with the peers' 100 KB image
#   50k-c1     one client uploading a 50 KB picture after the other over one kept-alive
#              connection (wrk -t1 -c1), as a script walking a folder
#   ping-close GET /ping with a new connection for every request, 8 at a time
#              (wrk -t2 -c8 -H "Connection: close"), as curl in a shell loop
#   50k-close  POST of the 50 KB picture, a new connection for every request, 8 at a time
# MODES says how the window is shown: "xvfb" (a virtual X server of 1920x1080 with a
# window manager, the window painted as on a desktop) and/or "offscreen".
# Prints every run (uploads/s, p99, errors), then the means and ours/go per mode and size.
# A tiny upload run stores some 10,000s of rows a second: it runs for TINY_DURATION only, so
# that neither table (99,999 IDs) fills up; a full table answers with errors, which the
# errors column shows and the summary flags.
# Environment: MODES ("xvfb offscreen"), CASES, ROUNDS (3), DURATION (3s), TINY_DURATION (2s),
# PORT_OURS/PORT_GO, BUILD_DIR (build-bench), SKIP_BUILD=1 with SERVER=path to use an existing
# binary.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
MODES="${MODES:-xvfb offscreen}"
CASES="${CASES:-16b 100k 50k-c1 ping-close 50k-close}"
ROUNDS="${ROUNDS:-3}"
DURATION="${DURATION:-3s}"
TINY_DURATION="${TINY_DURATION:-2s}"
PORT_OURS="${PORT_OURS:-18211}"
PORT_GO="${PORT_GO:-18212}"

SERVER="$(bench_server_binary window_server)"
"$PEERS/mkdata.sh"
IMAGE="${PEERS_WORK:-${TMPDIR:-/tmp}/peers-work}/data/img-100k.png"

TMP="$(mktemp -d)"
printf 'ABCDEFGHIJKLMNOP' >"$TMP/tiny.bin"
# A 50 KB picture: the first 50 KB of the 100 KB PNG (its signature makes it a PNG).
head -c 51200 "$IMAGE" >"$TMP/img-50k.png"
OURS_PID=""
GO_PID=""
trap stop_bench_servers EXIT

# run MODE SIZE NAME: starts NAME fresh, one wrk run, stops it; prints the run and appends
# "MODE SIZE NAME uploads/s p99ms errors" to all.txt.
run() {
    local mode="$1" size="$2" name="$3" port body
    if [ "$name" = ours ]; then
        port="$PORT_OURS"
        start_window_server "$SERVER" "$port" "$TMP/ours.log"
        OURS_PID="$STARTED_PID"
    else
        port="$PORT_GO"
        GO_PID="$("$PEERS/start.sh" go "$port")"
    fi
    local post=(-s "$PEERS/wrk/post.lua" "http://127.0.0.1:$port/bitmap/" --)
    case "$size" in
    16b) wrk -t2 -c8 -d"$TINY_DURATION" --latency "${post[@]}" "$TMP/tiny.bin" >"$TMP/wrk.txt" ;;
    100k) wrk -t2 -c8 -d"$DURATION" --latency "${post[@]}" "$IMAGE" >"$TMP/wrk.txt" ;;
    50k-c1) wrk -t1 -c1 -d"$DURATION" --latency "${post[@]}" "$TMP/img-50k.png" >"$TMP/wrk.txt" ;;
    ping-close)
        wrk -t2 -c8 -d"$DURATION" --latency -H "Connection: close" \
            "http://127.0.0.1:$port/ping" >"$TMP/wrk.txt" ;;
    50k-close)
        wrk -t2 -c8 -d"$DURATION" --latency -H "Connection: close" "${post[@]}" \
            "$TMP/img-50k.png" >"$TMP/wrk.txt" ;;
    esac
    if [ "$name" = ours ]; then
        stop_window_server "$OURS_PID"
        OURS_PID=""
    else
        "$PEERS/stop.sh" "$GO_PID" >/dev/null 2>&1 || true
        GO_PID=""
    fi
    awk -v m="$mode" -v z="$size" -v s="$name" '
        /^Requests\/sec:/ { rps = $2 }
        /Non-2xx or 3xx responses:/ { err += $NF }
        /Socket errors:/ { for (i = 4; i <= NF; i += 2) err += $i }
        $1 == "99%" { v = $2; ms = v + 0
            if (v ~ /us$/) ms /= 1000; else if (v ~ /ms$/) ms += 0; else if (v ~ /s$/) ms *= 1000
            p99 = ms }
        END { printf "%s %s %s %.0f %.2f %d\n", m, z, s, rps, p99, err }' \
        "$TMP/wrk.txt" | tee -a "$TMP/all.txt"
}

echo "cases: $CASES; wrk -d$DURATION (16b: -d$TINY_DURATION), fresh servers, $ROUNDS rounds;" \
    "load: $(uptime)"
echo "mode size server uploads/s p99(ms) errors"
for mode in $MODES; do
    if [ "$mode" = xvfb ]; then
        start_xvfb
    else
        stop_xvfb
        XVFB_PID=""
        WM_PID=""
        export QT_QPA_PLATFORM=offscreen
    fi
    for _ in $(seq 1 "$ROUNDS"); do
        for size in $CASES; do
            run "$mode" "$size" ours
            run "$mode" "$size" go
        done
    done
done
stop_xvfb
XVFB_PID=""
WM_PID=""
echo
awk '{ k = $1 " " $2; rps[k, $3] += $4; p99[k, $3] += $5; n[k, $3]++; keys[k] = 1
       err[k] += $6 }
     END { for (k in keys) {
               o = rps[k, "ours"] / n[k, "ours"]; g = rps[k, "go"] / n[k, "go"]
               printf "%-14s ours %8.0f/s p99 %6.2f ms   go %8.0f/s p99 %6.2f ms   ours/go %.2fx%s\n",
                   k, o, p99[k, "ours"] / n[k, "ours"], g, p99[k, "go"] / n[k, "go"], o / g,
                   err[k] ? "   (" err[k] " errors: not comparable)" : "" } }' \
    "$TMP/all.txt" | sort
echo "load after: $(uptime)"
