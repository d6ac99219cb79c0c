#!/usr/bin/env bash
# GET /ping: our server against the Go and nginx peers (bench/peers), measured
# alternately (ours, go, ours, nginx, ...) with wrk -t2 -c32 -d5s over keep-alive.
# Environment: ROUNDS (default 2), DURATION (5s), PORT_OURS/PORT_GO/PORT_NGINX,
# BUILD_DIR (default build-bench), SKIP_BUILD=1 with SERVER=path to use an existing binary.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROUNDS="${ROUNDS:-2}"
DURATION="${DURATION:-5s}"
PORT_OURS="${PORT_OURS:-18090}"
PORT_GO="${PORT_GO:-18091}"
PORT_NGINX="${PORT_NGINX:-18092}"

SERVER="$(bench_server_binary ping_server)"

PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do
        if [ "$pid" = "$OURS_PID" ]; then kill "$pid" 2>/dev/null || true
        else "$PEERS/stop.sh" "$pid" >/dev/null 2>&1 || true; fi
    done
}
OURS_PID=""
trap cleanup EXIT

"$SERVER" "$PORT_OURS" &
OURS_PID=$!
PIDS+=("$OURS_PID")
for _ in $(seq 1 100); do
    curl -fs "http://127.0.0.1:$PORT_OURS/ping" >/dev/null 2>&1 && break
    sleep 0.1
done
PIDS+=("$("$PEERS/start.sh" go "$PORT_GO")")
PIDS+=("$("$PEERS/start.sh" nginx "$PORT_NGINX")")

# Prints "requests/s p99-in-ms" for one wrk run.
measure() {
    wrk -t2 -c32 -d"$DURATION" --latency "http://127.0.0.1:$1/ping" | awk '
        /Requests\/sec:/ { rps = $2 }
        $1 == "99%" { v = $2; ms = v + 0
            if (v ~ /us$/) ms /= 1000; else if (v ~ /ms$/) ms += 0; else if (v ~ /s$/) ms *= 1000
            p99 = ms }
        END { printf "%.0f %.2f\n", rps, p99 }'
}

declare -A SUM_RPS SUM_P99 COUNT
run() {
    local name="$1" port="$2" out rps p99
    out="$(measure "$port")"
    read -r rps p99 <<<"$out"
    printf '%-6s %10s req/s   p99 %6s ms\n' "$name" "$rps" "$p99"
    SUM_RPS[$name]=$(( ${SUM_RPS[$name]:-0} + rps ))
    SUM_P99[$name]=$(awk -v a="${SUM_P99[$name]:-0}" -v b="$p99" 'BEGIN { print a + b }')
    COUNT[$name]=$(( ${COUNT[$name]:-0} + 1 ))
}

echo "GET /ping, wrk -t2 -c32 -d$DURATION, $ROUNDS rounds"
for _ in $(seq 1 "$ROUNDS"); do
    run ours "$PORT_OURS"
    run go "$PORT_GO"
    run ours "$PORT_OURS"
    run nginx "$PORT_NGINX"
done

echo "--- means"
for name in ours go nginx; do
    printf '%-6s %10d req/s   p99 %6.2f ms\n' "$name" $(( SUM_RPS[$name] / COUNT[$name] )) \
        "$(awk -v s="${SUM_P99[$name]}" -v c="${COUNT[$name]}" 'BEGIN { print s / c }')"
done
awk -v o=$(( SUM_RPS[ours] / COUNT[ours] )) -v g=$(( SUM_RPS[go] / COUNT[go] )) \
    -v n=$(( SUM_RPS[nginx] / COUNT[nginx] )) \
    'BEGIN { printf "ours/go %.2fx (target >= 1.0)   ours/nginx %.2fx (target >= 0.7)\n", o / g, o / n }'
