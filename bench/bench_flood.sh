#!/usr/bin/env bash
# A flood of uploads against the memory budget: the real window's server (window_server)
# shown on a virtual X server with a limit of LIMIT, then CLIENTS clients each uploading a
# picture-sized body of SIZE bytes (random, so it is stored as is) over and over until it
# has been refused REFUSALS times. Meanwhile the resident set (VmRSS) is sampled every
# 50 ms and /ping is asked every 100 ms (2 s time-out). Then the same clients read every
# stored upload back with GET /bitmap/:id, twice, as fast as they can.
# Prints the resident set before, its peak in each phase, what that peak is above the
# limit (the fixed overhead), the uploads stored and refused, the pings answered and their
# worst time, and the budget's own peak (what the accounting held at most). Linux only.
# Environment: LIMIT (1G), CLIENTS (64), SIZE (10000000), REFUSALS (3), PORT (18221),
# MODE (xvfb or offscreen), BUILD_DIR, SKIP_BUILD=1 with SERVER=path.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
LIMIT="${LIMIT:-1G}"
CLIENTS="${CLIENTS:-64}"
SIZE="${SIZE:-10000000}"
REFUSALS="${REFUSALS:-3}"
PORT="${PORT:-18221}"
MODE="${MODE:-xvfb}"
B="http://127.0.0.1:$PORT"

SERVER="$(bench_server_binary window_server)"
TMP="$(mktemp -d)"
OURS_PID=""
trap stop_bench_servers EXIT
if [ "$MODE" = xvfb ]; then start_xvfb; else export QT_QPA_PLATFORM=offscreen; fi

head -c "$SIZE" /dev/urandom >"$TMP/upload.bin"
start_window_server "$SERVER" "$PORT" "$TMP/ours.log" "$LIMIT"
OURS_PID="$STARTED_PID"
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$OURS_PID/status"; }
RSS0="$(rss_kib)"

# sample FILE: the resident set every 50 ms until $TMP/stop-FILE exists.
sample() {
    while [ ! -e "$TMP/stop-$1" ]; do rss_kib >>"$TMP/$1"; sleep 0.05; done
}
# pings: /ping every 100 ms; "time_s code" per line.
pings() {
    while [ ! -e "$TMP/stop-pings" ]; do
        curl -s -o /dev/null --max-time 2 -w '%{time_total} %{http_code}\n' "$B/ping" \
            >>"$TMP/pings" || echo "2 000" >>"$TMP/pings"
        sleep 0.1
    done
}
uploader() {
    local refused=0 code
    while [ "$refused" -lt "$REFUSALS" ]; do
        code="$(curl -s -o "$TMP/id.$1" --max-time 120 -w '%{http_code}' \
            -H 'Content-Type: application/octet-stream' --data-binary @"$TMP/upload.bin" \
            "$B/bitmap/" || true)"
        case "$code" in
            201) cat "$TMP/id.$1" >>"$TMP/ids.$1"; echo >>"$TMP/ids.$1" ;;
            500) refused=$((refused + 1))
                # The budget's refusal, or the busy answer of the 32-in-dispatch gate.
                if grep -q 'Not enough memory' "$TMP/id.$1"; then echo x >>"$TMP/refused.$1"
                else echo x >>"$TMP/busy.$1"; fi ;;
            *) echo "$code" >>"$TMP/other.$1"; sleep 0.1 ;;
        esac
    done
}
reader() {
    local id
    for _ in 1 2; do
        while read -r id; do
            [ -n "$id" ] || continue
            curl -s -o "$TMP/read.$1" --max-time 120 -w '%{http_code}\n' "$B/bitmap/$id" \
                >>"$TMP/reads.$1" || echo 000 >>"$TMP/reads.$1"
            grep -q 'Maximum number' "$TMP/read.$1" && echo x >>"$TMP/readbusy.$1"
        done <"$TMP/allids"
    done
}

echo "flood: $CLIENTS clients, $SIZE-byte uploads until $REFUSALS refusals each, limit $LIMIT," \
    "mode $MODE; load: $(uptime | sed 's/.*load average://')"
sample rss-up & SAMPLER=$!
pings & PINGER=$!
START=$(date +%s.%N)
pids=()
for i in $(seq 1 "$CLIENTS"); do uploader "$i" & pids+=($!); done
wait "${pids[@]}"
END=$(date +%s.%N)
touch "$TMP/stop-rss-up"; wait "$SAMPLER"
cat "$TMP"/ids.* 2>/dev/null | grep -v '^$' >"$TMP/allids" || true
STORED=$(wc -l <"$TMP/allids")
# lines FILES...: the lines of those that exist.
lines() { cat "$@" 2>/dev/null | wc -l || true; }
REFUSED=$(lines "$TMP"/refused.*)
OTHER=$(lines "$TMP"/other.*)
BUSY=$(lines "$TMP"/busy.*)

sample rss-read & SAMPLER=$!
pids=()
for i in $(seq 1 "$CLIENTS"); do reader "$i" & pids+=($!); done
wait "${pids[@]}"
touch "$TMP/stop-rss-read"; wait "$SAMPLER"
touch "$TMP/stop-pings"; wait "$PINGER"
READS_OK=$( (cat "$TMP"/reads.* 2>/dev/null || true) | grep -c '^200$' || true)
READS=$(lines "$TMP"/reads.*)
READS_BUSY=$(lines "$TMP"/readbusy.*)

stop_window_server "$OURS_PID"
OURS_PID=""
BUDGET="$(grep '^budget' "$TMP/ours.log" || echo 'budget: not printed')"
LIMIT_BYTES=$(awk '{ print $3 }' <<<"$BUDGET")
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }
PEAK_UP=$(sort -n "$TMP/rss-up" | tail -1)
PEAK_READ=$(sort -n "$TMP/rss-read" | tail -1)
echo "resident before: $(mib "$RSS0")"
echo "uploads: $STORED stored, $REFUSED refused by the budget, $BUSY busy (gate), $OTHER" \
    "other answers (code 000: no answer), in" \
    "$(awk -v a="$START" -v b="$END" 'BEGIN { printf "%.1f s", b - a }')"
echo "resident peak while uploading: $(mib "$PEAK_UP"); above the limit:" \
    "$(awk -v p="$PEAK_UP" -v l="$LIMIT_BYTES" 'BEGIN { printf "%.0f MiB", p / 1024 - l / 1048576 }')"
echo "reads back: $READS_OK of $READS answered 200, $READS_BUSY busy (gate); resident peak" \
    "while reading: $(mib "$PEAK_READ")"
awk '{ n++; if ($2 == 200) ok++; if ($1 > w) w = $1 }
     END { printf "pings: %d of %d answered, worst %.0f ms\n", ok, n, w * 1000 }' "$TMP/pings"
echo "$BUDGET (bytes)"
