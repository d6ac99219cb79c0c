#!/usr/bin/env bash
# The fill of a whole table: 8 keep-alive connections upload a 16-byte body until 99,999
# rows are stored, and the upload rate is printed per slice of 10,000 rows, for the real
# window's server (window_server) and the Go peer of bench/peers, each started fresh,
# alternately (ours, go, ...). The client is bench/fill (Go, standard library only).
# MODE: "xvfb" (default: the window shown on a virtual X server of 1920x1080 with a window
# manager) or "offscreen".
# Environment: MODE, ROUNDS (1), CONNS (8), PORT_OURS/PORT_GO, BUILD_DIR (build-bench),
# SKIP_BUILD=1 with SERVER=path to use an existing binary.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
MODE="${MODE:-xvfb}"
ROUNDS="${ROUNDS:-1}"
CONNS="${CONNS:-8}"
PORT_OURS="${PORT_OURS:-18221}"
PORT_GO="${PORT_GO:-18222}"

SERVER="$(bench_server_binary window_server)"
TMP="$(mktemp -d)"
WORK="${PEERS_WORK:-${TMPDIR:-/tmp}/peers-work}"
(cd "$ROOT/bench/fill" && GOCACHE="$WORK/gocache" go build -trimpath -o "$TMP/fill" .)
printf 'ABCDEFGHIJKLMNOP' >"$TMP/tiny.bin"
OURS_PID=""
GO_PID=""
trap stop_bench_servers EXIT
if [ "$MODE" = xvfb ]; then start_xvfb; else export QT_QPA_PLATFORM=offscreen; fi

echo "fill to 99,999 rows, $CONNS connections, 16-byte uploads, window $MODE; load: $(uptime)"
for round in $(seq 1 "$ROUNDS"); do
    start_window_server "$SERVER" "$PORT_OURS" "$TMP/ours.log"
    OURS_PID="$STARTED_PID"
    "$TMP/fill" "127.0.0.1:$PORT_OURS" "$TMP/tiny.bin" "$CONNS" >"$TMP/ours.$round"
    stop_window_server "$OURS_PID"
    OURS_PID=""
    GO_PID="$("$PEERS/start.sh" go "$PORT_GO")"
    "$TMP/fill" "127.0.0.1:$PORT_GO" "$TMP/tiny.bin" "$CONNS" >"$TMP/go.$round"
    "$PEERS/stop.sh" "$GO_PID" >/dev/null 2>&1 || true
    GO_PID=""
done
echo "rows            ours/s     go/s  ours/go   (means of $ROUNDS rounds)"
cat "$TMP"/ours.* | awk -v rounds="$ROUNDS" -v gofiles="$(ls "$TMP"/go.* | tr '\n' ' ')" '
    $1 == "errors" { oerr += $2; next }
    NF == 3 && $1 ~ /^[0-9]+$/ { key = $1 " " $2; ours[key] += $3; order[++n] = key }
    END {
        split(gofiles, files, " ")
        for (f in files) while ((getline line < files[f]) > 0) {
            split(line, x, " ")
            if (x[1] == "errors") gerr += x[2]; else go[x[1] " " x[2]] += x[3]
        }
        for (i = 1; i <= n / rounds; i++) {
            k = order[i]; split(k, r, " ")
            printf "%6d-%-6d %8.0f %8.0f  %6.2fx\n", r[1], r[2], ours[k] / rounds, go[k] / rounds,
                (go[k] ? ours[k] / go[k] : 0)
        }
        printf "errors: ours %d, go %d\n", oerr, gerr
    }'
echo "load after: $(uptime)"
