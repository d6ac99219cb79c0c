#!/usr/bin/env bash
# POST /bitmap/ of the peers' 100 KB image on its own: the real window's server
# (window_server, offscreen) and the Go peer of bench/peers, both started fresh, measured
# alternately (ours, go, ours, go, ...) with wrk -t2 -c32 and the peers' post.lua. For each
# run it prints requests/s, p99 and the page faults per upload (minor faults of the server
# process from /proc/PID/stat, divided by the requests), then the means and ours/go.
# In bench_server.sh the POST case follows the GET cases, and the Go peer's collector keeps
# the memory those freed mapped, so its uploads land in pages that need no fault; here both
# servers start every POST round with only their uploads behind them. Linux only.
# Environment: ROUNDS (default 3), DURATION (5s), PORT_OURS/PORT_GO, BUILD_DIR (default
# build-bench), SKIP_BUILD=1 with SERVER=path to use an existing binary.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROUNDS="${ROUNDS:-3}"
DURATION="${DURATION:-5s}"
PORT_OURS="${PORT_OURS:-18196}"
PORT_GO="${PORT_GO:-18197}"

SERVER="$(bench_server_binary window_server)"
"$PEERS/mkdata.sh"
IMAGE="${PEERS_WORK:-${TMPDIR:-/tmp}/peers-work}/data/img-100k.png"

OURS_PID=""
GO_PID=""
TMP="$(mktemp -d)"
cleanup() {
    stop_window_server "$OURS_PID"
    [ -z "$GO_PID" ] || "$PEERS/stop.sh" "$GO_PID" >/dev/null 2>&1 || true
    rm -rf "$TMP"
}
trap cleanup EXIT

start_window_server "$SERVER" "$PORT_OURS" "$TMP/ours.log"
OURS_PID="$STARTED_PID"
GO_PID="$("$PEERS/start.sh" go "$PORT_GO")"

minor_faults() { awk '{ print $10 }' "/proc/$1/stat"; }

# run NAME PORT PID: one wrk run; prints it and appends "NAME req/s p99ms faults/upload".
run() {
    local name="$1" port="$2" pid="$3" before after
    before="$(minor_faults "$pid")"
    wrk -t2 -c32 -d"$DURATION" --latency -s "$PEERS/wrk/post.lua" "http://127.0.0.1:$port/bitmap/" \
        -- "$IMAGE" >"$TMP/wrk.txt"
    after="$(minor_faults "$pid")"
    wrk_stats "$TMP/wrk.txt" | awk -v s="$name" -v f=$(( after - before )) \
        '{ printf "%s %s %s %.1f %s\n", s, $2, $3, ($1 ? f / $1 : 0), $4 }' | tee -a "$TMP/all.txt"
}

echo "POST /bitmap/ 100 KB, wrk -t2 -c32 -d$DURATION, $ROUNDS rounds"
echo "server req/s p99(ms) faults/upload errors"
for _ in $(seq 1 "$ROUNDS"); do
    run ours "$PORT_OURS" "$OURS_PID"
    run go "$PORT_GO" "$GO_PID"
done
echo
awk '{ rps[$1] += $2; p99[$1] += $3; flt[$1] += $4; n[$1]++ }
     END { for (s in n) printf "%-5s mean %8.0f req/s  p99 %7.2f ms  %5.1f faults/upload\n", s,
                                rps[s] / n[s], p99[s] / n[s], flt[s] / n[s]
           if (n["ours"] && n["go"])
               printf "ours/go %.2fx (target >= 1.00)\n", (rps["ours"] / n["ours"]) / (rps["go"] / n["go"]) }' \
    "$TMP/all.txt"
