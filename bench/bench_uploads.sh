#!/usr/bin/env bash
# Uploads with the window shown: POST /bitmap/ of a 16-byte body and of the peers' 100 KB
# image from 8 keep-alive connections (wrk -t2 -c8), against the real window's server
# (window_server) and the Go peer of bench/peers. Both servers are started fresh for every
# run, so each run begins with an empty table. Runs alternate (ours, go, ours, go, ...).
# MODES says how the window is shown: "xvfb" (a virtual X server of 1920x1080 with a
# window manager, the window painted as on a desktop) and/or "offscreen".
# Prints every run (uploads/s, p99, errors), then the means and ours/go per mode and size.
# A tiny upload run stores some 10,000s of rows: DURATION stays short so that neither
# table (99,999 IDs) fills up.
# Environment: MODES ("xvfb offscreen"), ROUNDS (3), DURATION (3s), PORT_OURS/PORT_GO,
# BUILD_DIR (build-bench), SKIP_BUILD=1 with SERVER=path to use an existing binary.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
MODES="${MODES:-xvfb offscreen}"
ROUNDS="${ROUNDS:-3}"
DURATION="${DURATION:-3s}"
PORT_OURS="${PORT_OURS:-18211}"
PORT_GO="${PORT_GO:-18212}"

SERVER="$(bench_server_binary window_server)"
"$PEERS/mkdata.sh"
IMAGE="${PEERS_WORK:-${TMPDIR:-/tmp}/peers-work}/data/img-100k.png"

TMP="$(mktemp -d)"
printf 'ABCDEFGHIJKLMNOP' >"$TMP/tiny.bin"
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
    if [ "$size" = 16b ]; then body="$TMP/tiny.bin"; else body="$IMAGE"; fi
    wrk -t2 -c8 -d"$DURATION" --latency -s "$PEERS/wrk/post.lua" "http://127.0.0.1:$port/bitmap/" \
        -- "$body" >"$TMP/wrk.txt"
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

echo "POST /bitmap/, wrk -t2 -c8 -d$DURATION, fresh servers, $ROUNDS rounds; load: $(uptime)"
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
        for size in 16b 100k; do
            run "$mode" "$size" ours
            run "$mode" "$size" go
        done
    done
done
stop_xvfb
XVFB_PID=""
WM_PID=""
echo
awk '{ k = $1 " " $2; rps[k, $3] += $4; p99[k, $3] += $5; n[k, $3]++; keys[k] = 1 }
     END { for (k in keys) {
               o = rps[k, "ours"] / n[k, "ours"]; g = rps[k, "go"] / n[k, "go"]
               printf "%-14s ours %8.0f/s p99 %6.2f ms   go %8.0f/s p99 %6.2f ms   ours/go %.2fx\n",
                   k, o, p99[k, "ours"] / n[k, "ours"], g, p99[k, "go"] / n[k, "go"], o / g } }' \
    "$TMP/all.txt" | sort
echo "load after: $(uptime)"
