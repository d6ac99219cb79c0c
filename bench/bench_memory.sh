#!/usr/bin/env bash
# Memory of the real window's server (window_server, offscreen): resident set (VmRSS of
# /proc/PID/status) before the first upload, after COUNT uploads of 1 MiB of random bytes
# (1 GiB by default; their Base64 texts are 4/3 of that), and after a GET /bitmap/:id and a
# GET /base64/:id of every stored upload. Linux only.
# Environment: COUNT (default 1024, at most 99,999), PORT (18195), BUILD_DIR (default
# build-bench), SKIP_BUILD=1 with SERVER=path to use an existing binary.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
COUNT="${COUNT:-1024}"
PORT="${PORT:-18195}"
BATCH=64 # uploads per curl call, over one kept-alive connection
B="http://127.0.0.1:$PORT"

SERVER="$(bench_server_binary window_server)"

PID=""
TMP="$(mktemp -d)"
cleanup() {
    stop_window_server "$PID"
    rm -rf "$TMP"
}
trap cleanup EXIT

start_window_server "$SERVER" "$PORT" "$TMP/server.log"
PID="$STARTED_PID"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$PID/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

head -c 1048576 /dev/urandom >"$TMP/upload.bin"
RSS0="$(rss_kib)"
echo "before the first upload:      $(mib "$RSS0")"

START=$(date +%s.%N)
left="$COUNT"
while [ "$left" -gt 0 ]; do
    n=$(( left < BATCH ? left : BATCH ))
    urls=()
    for _ in $(seq 1 "$n"); do urls+=("$B/bitmap/"); done
    # Each answer is "ID STATUS" on a line of its own.
    curl -s --max-time 120 -H 'Content-Type: application/octet-stream' \
        --data-binary @"$TMP/upload.bin" -w ' %{http_code}\n' "${urls[@]}" >>"$TMP/ids.txt"
    left=$(( left - n ))
done
END=$(date +%s.%N)
stored=$(awk '$2 == 201' "$TMP/ids.txt" | wc -l)
[ "$stored" = "$COUNT" ] || { echo "only $stored of $COUNT uploads stored" >&2; exit 1; }
RSS1="$(rss_kib)"
echo "after $COUNT uploads of 1 MiB: $(mib "$RSS1")  (uploads took $(awk -v a="$START" \
    -v b="$END" 'BEGIN { printf "%.1f s", b - a }'))"

# Every upload read back once each way: what the answers allocate must not stay.
awk '$2 == 201 { print $1 }' "$TMP/ids.txt" >"$TMP/idlist.txt"
sed "s|^|url = \"$B/bitmap/|; s|\$|\"\noutput = \"/dev/null\"|" "$TMP/idlist.txt" \
    >"$TMP/get-bitmap.cfg"
sed "s|^|url = \"$B/base64/|; s|\$|\"\noutput = \"/dev/null\"|" "$TMP/idlist.txt" \
    >"$TMP/get-base64.cfg"
curl -s --max-time 300 -K "$TMP/get-bitmap.cfg"
curl -s --max-time 300 -K "$TMP/get-base64.cfg"
RSS2="$(rss_kib)"
echo "after reading each back:      $(mib "$RSS2")"

awk -v a="$RSS0" -v b="$RSS1" -v c="$RSS2" -v n="$COUNT" 'BEGIN {
    text = n * 4 * int((1048576 + 2) / 3) / 1048576
    printf "growth: %.0f MiB after the uploads, %.0f MiB after the reads back" \
        " (Base64 texts held: %.0f MiB; target: growth <= 1536 MiB)\n",
        (b - a) / 1024, (c - a) / 1024, text }'
