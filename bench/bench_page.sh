#!/usr/bin/env bash
# The page at a full table, and what an open page costs the API beside it. Builds
# Base64Bitmap and bench_listing in Release (build-bench), then:
#  1. bench_listing (Google Benchmark): the listing step at 99,999 rows, and a delete and store;
#  2. the program headless with --page, filled to 99,999 rows (bench/fill, 8 connections):
#     GET /page/api/rows of 100 rows at the newest end, the middle and the oldest end under
#     wrk (4 connections, DURATION s each), and the page's first paint in chromium (RUNS);
#  3. uploads (POST /bitmap/ of a 1.6 KB PNG, 8 connections, UPLOAD_SECONDS: short enough
#     that the table never fills, which would refuse uploads) and lookups (GET /bitmap/ID,
#     8 connections, DURATION s) under wrk, on a fresh program per round, without the page
#     and with PAGES tabs of it open and following the table, and with the requests of PAGES
#     pages alone (a Node client, no browser), in turn, ROUNDS times. The browser runs on the
#     same machine: what it takes of the cores is part of the figures with the page open.
# Environment: DURATION (5), UPLOAD_SECONDS (2), RUNS (7), ROUNDS (3), PAGES (1), PORT (18231), BUILD_DIR,
# SKIP_BUILD=1. Needs go and wrk (Debian: golang-go, wrk), chromium and tests/page's packages.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
DURATION="${DURATION:-5}"
RUNS="${RUNS:-7}"
ROUNDS="${ROUNDS:-3}"
UPLOAD_SECONDS="${UPLOAD_SECONDS:-2}"
PAGES="${PAGES:-1}"
PORT="${PORT:-18231}"
"$ROOT/scripts/deps" chromium wrk golang-go >&2
if [ -z "${SKIP_BUILD:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DB64_BENCH=ON \
        -DB64_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target Base64Bitmap bench_listing -j2 >/dev/null
fi
(cd "$ROOT/tests/page" && [ -d node_modules ] || PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund >&2)
PROGRAM="${SERVER:-$BUILD/app/Base64Bitmap}"
TMP="$(mktemp -d)"
WORK="${PEERS_WORK:-${TMPDIR:-/tmp}/peers-work}"
(cd "$ROOT/bench/fill" && GOCACHE="$WORK/gocache" go build -trimpath -o "$TMP/fill" .)
PICTURE="$ROOT/packaging/icons/base64bitmap-48.png"
SERVER_PID=""
WATCH_PID=""
cleanup() {
    [ -z "$WATCH_PID" ] || { kill -TERM "$WATCH_PID" 2>/dev/null; wait "$WATCH_PID" 2>/dev/null || true; }
    stop_window_server "$SERVER_PID"
    rm -rf "$TMP"
}
trap cleanup EXIT
BASE="http://127.0.0.1:$PORT"

start_program() {
    "$PROGRAM" --headless --page --listen 127.0.0.1 --port "$PORT" >"$TMP/program.log" 2>&1 &
    SERVER_PID=$!
    wait_for_pong "$PORT" "$SERVER_PID" "$TMP/program.log"
}
stop_program() {
    stop_window_server "$SERVER_PID"
    SERVER_PID=""
}
# wrk_line NAME SECONDS ARGS...: one line of wrk_stats for a run of SECONDS.
wrk_line() {
    local name="$1" seconds="$2"
    shift 2
    wrk --latency -d"${seconds}s" "$@" >"$TMP/wrk.out" 2>&1
    read -r requests rate p99 errors < <(wrk_stats "$TMP/wrk.out")
    printf '  %-40s %8s req/s  p99 %7s ms  %s non-2xx\n' "$name" "$rate" "$p99" "$errors"
}

echo "load: $(uptime)"
echo "== the listing step at 99,999 rows (bench_listing)"
"$BUILD/bench/bench_listing" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    2>/dev/null | grep -E '^BM_.*_median'

echo "== the program filled to 99,999 rows"
start_program
"$TMP/fill" "127.0.0.1:$PORT" "$PICTURE" 8 99999 99999 | sed 's/^/  fill: /'
for offset in 0 49900 99899; do
    wrk_line "GET /page/api/rows offset=$offset" "$DURATION" -t1 -c4 -H 'X-Requested-With: Base64Bitmap' \
        "$BASE/page/api/rows?offset=$offset&limit=100"
done
echo "  the page in chromium: $(PAGE_BASE="$BASE" node "$ROOT/bench/page_bench.mjs" paint "$RUNS")"
stop_program

echo "== uploads and lookups: without the page (no), with $PAGES tab(s) of it open (open), with their requests alone (requests)"
for round in $(seq 1 "$ROUNDS"); do
    for with in no open requests; do
        start_program
        id=$(curl -s --data-binary @"$PICTURE" -H 'Content-Type: image/png' "$BASE/bitmap/")
        if [ "$with" != no ]; then
            mode=watch
            [ "$with" = open ] || mode=poll
            PAGE_BASE="$BASE" node "$ROOT/bench/page_bench.mjs" "$mode" "$PAGES" >"$TMP/watch.out" 2>&1 &
            WATCH_PID=$!
            for _ in $(seq 1 300); do grep -q watching "$TMP/watch.out" && break; sleep 0.1; done
        fi
        # The browser's own start-up work (fonts, caches) ends before anything is measured;
        # every variant waits alike.
        sleep 5
        label="round $round, page: $with"
        wrk_line "$label, POST /bitmap/" "$UPLOAD_SECONDS" -t2 -c8 -s "$PEERS/wrk/post.lua" "$BASE/bitmap/" -- "$PICTURE"
        wrk_line "$label, GET /bitmap/ID" "$DURATION" -t2 -c8 "$BASE/bitmap/$id"
        if [ -n "$WATCH_PID" ]; then
            kill -TERM "$WATCH_PID"
            wait "$WATCH_PID" || true
            WATCH_PID=""
        fi
        stop_program
    done
done
echo "load: $(uptime)"
