#!/usr/bin/env bash
# What abusive connections leave resident: the program itself (Base64Bitmap --start, headless:
# no DISPLAY) on 127.0.0.1 with a memory limit of LIMIT, its resident set (VmRSS of
# /proc/PID/status) read when idle, then ROUNDS bursts of abusive but legal clients, each
# burst:
#   CLIENTS chunked uploads at once, SIZE bytes each in chunks of CHUNK bytes (random, so that
#     the body is encoded as it arrives), none of them finished: the odd ones are cut off in
#     the middle of a chunk halfway through, the even ones after their last chunk, before the
#     terminating one; those the budget cannot take are refused (500) on the way, and read
#     their answer before closing;
#   REFUSED uploads that declare a Content-Length beyond the limit, refused before any of the
#     body is read.
# Nothing is stored, so once the clients have ended the program holds what it held idle.
# The resident set is sampled every 50 ms during the bursts (the peak), and read SETTLE
# seconds after the last burst ended (past the connection threads' 10-second idle wait):
# target, after <= idle + 20 MiB. Every client has a time-out, the script ends the program
# itself, and nothing leaves the loopback interface. Linux only (/proc, bash's /dev/tcp).
# Environment: LIMIT (64M), CLIENTS (50), SIZE (8388608), CHUNK (1048576), REFUSED (20),
# ROUNDS (3), SETTLE (12), PORT (18240), BUILD_DIR (default build-bench), SKIP_BUILD=1 with
# SERVER=path to use an existing program.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
LIMIT="${LIMIT:-64M}"
CLIENTS="${CLIENTS:-50}"
SIZE="${SIZE:-8388608}"
CHUNK="${CHUNK:-1048576}"
REFUSED="${REFUSED:-20}"
ROUNDS="${ROUNDS:-3}"
SETTLE="${SETTLE:-12}"
PORT="${PORT:-18240}"
HOST=127.0.0.1

bench_server_binary Base64Bitmap >/dev/null
PROGRAM="${SERVER:-$BUILD/app/Base64Bitmap}"

TMP="$(mktemp -d)"
PID=""
CLIENT_PIDS=()
cleanup() {
    for pid in "${CLIENT_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    stop_window_server "$PID"
    rm -rf "$TMP"
}
trap cleanup EXIT

head -c "$CHUNK" /dev/urandom >"$TMP/chunk.bin"
head -c $((CHUNK / 2)) "$TMP/chunk.bin" >"$TMP/half.bin"
CHUNKS=$(( (SIZE + CHUNK - 1) / CHUNK ))

# Headless as on a server: no display, no platform chosen.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$PROGRAM" --start --port "$PORT" \
    --listen "$HOST" --memory-limit "$LIMIT" >"$TMP/server.log" 2>&1 &
PID=$!
wait_for_pong "$PORT" "$PID" "$TMP/server.log"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$PID/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

# answer FD SECONDS NAME: reads the status line the server sent within SECONDS, if any, and
# appends its code (or "none") to $TMP/NAME.
answer() {
    local line=""
    IFS= read -r -t "$2" -u "$1" line 2>/dev/null || true
    line="${line#HTTP/1.1 }"
    echo "${line%% *}" | sed 's/^$/none/' >>"$TMP/$3"
}

# chunked N: one chunked upload, cut off as its number says (see above).
chunked() {
    local fd
    exec {fd}<>"/dev/tcp/$HOST/$PORT"
    printf 'POST /bitmap/ HTTP/1.1\r\nHost: %s\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n' \
        "$HOST" >&"$fd"
    local last=$CHUNKS
    [ $(( $1 % 2 )) = 1 ] && last=$(( CHUNKS / 2 ))
    for _ in $(seq 1 "$last"); do
        printf '%x\r\n' "$CHUNK" >&"$fd"
        cat "$TMP/chunk.bin" >&"$fd"
        printf '\r\n' >&"$fd"
    done
    if [ $(( $1 % 2 )) = 1 ]; then
        printf '%x\r\n' "$CHUNK" >&"$fd"
        cat "$TMP/half.bin" >&"$fd"
    fi
    answer "$fd" 1 chunked
    exec {fd}>&-
}

# declared: an upload whose Content-Length is beyond the limit; refused at once.
declared() {
    local fd
    exec {fd}<>"/dev/tcp/$HOST/$PORT"
    printf 'POST /bitmap/ HTTP/1.1\r\nHost: %s\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n' \
        "$HOST" $(( 1 << 40 )) >&"$fd"
    cat "$TMP/chunk.bin" >&"$fd" 2>/dev/null || true
    answer "$fd" 10 declared
    exec {fd}>&-
}

# The clients run in shells of their own, each under a time-out.
export -f answer chunked declared
export TMP HOST PORT CHUNK CHUNKS

sample() {
    while [ ! -e "$TMP/stop-sampling" ]; do rss_kib >>"$TMP/rss"; sleep 0.05; done
}

curl -s -o /dev/null "http://$HOST:$PORT/ping"
sleep 1
RSS_IDLE="$(rss_kib)"
echo "abuse: $ROUNDS bursts of $CLIENTS chunked uploads of $SIZE bytes in chunks of $CHUNK" \
    "(none finished) and $REFUSED refused by their length, limit $LIMIT; load:" \
    "$(uptime | sed 's/.*load average://')"
echo "resident idle: $(mib "$RSS_IDLE")"

sample & SAMPLER=$!
START=$(date +%s.%N)
for round in $(seq 1 "$ROUNDS"); do
    CLIENT_PIDS=()
    for i in $(seq 1 "$CLIENTS"); do
        timeout 120 bash -c "chunked $i" 2>/dev/null &
        CLIENT_PIDS+=($!)
    done
    for _ in $(seq 1 "$REFUSED"); do
        timeout 60 bash -c declared 2>/dev/null &
        CLIENT_PIDS+=($!)
    done
    wait "${CLIENT_PIDS[@]}" 2>/dev/null || true
    CLIENT_PIDS=()
    echo "burst $round ended: resident $(mib "$(rss_kib)")"
done
END=$(date +%s.%N)
touch "$TMP/stop-sampling"; wait "$SAMPLER"
RSS_PEAK=$(sort -n "$TMP/rss" | tail -1)
sleep "$SETTLE"
RSS_AFTER="$(rss_kib)"
kill -0 "$PID" 2>/dev/null || { echo "the program ended during the bursts" >&2; exit 1; }
[ "$(curl -s --max-time 5 "http://$HOST:$PORT/ping")" = pong ] \
    || { echo "the program does not answer /ping after the bursts" >&2; exit 1; }

count() { grep -c "^$1\$" "$TMP/$2" 2>/dev/null || true; }
echo "chunked uploads: $(count 500 chunked) refused by the budget (500)," \
    "$(count none chunked) cut off without an answer, $(count 201 chunked) stored" \
    "(must be 0), in $(awk -v a="$START" -v b="$END" 'BEGIN { printf "%.1f s", b - a }')"
echo "declared too large: $(count 500 declared) of $(( ROUNDS * REFUSED )) refused (500)"
echo "resident idle $(mib "$RSS_IDLE"), peak $(mib "$RSS_PEAK"), after $(mib "$RSS_AFTER")" \
    "($SETTLE s after the last burst): after - idle = $(mib $(( RSS_AFTER - RSS_IDLE )))" \
    "(target <= 20 MiB)"
