#!/usr/bin/env bash
# End to end: the real window's server (window_server, offscreen) against the Go and nginx
# peers of bench/peers, with the peers' load.sh (wrk -t2 -c32, 5 s per case: ping, GET
# /base64 and /bitmap of ~1 KB, 100 KB and 4 MB images, POST of the 100 KB one). The servers
# are measured alternately (ours, go, nginx, ours, go, nginx, ...); nginx has no POST.
# Prints every run, then the means per case and server, and the ratios ours/go (every case)
# and ours/nginx (GET /bitmap cases).
# Environment: ROUNDS (default 2), PORT_OURS/PORT_GO/PORT_NGINX, BUILD_DIR (default
# build-bench), SKIP_BUILD=1 with SERVER=path to use an existing binary; DURATION and
# POST_DURATION pass on to load.sh.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ROUNDS="${ROUNDS:-2}"
PORT_OURS="${PORT_OURS:-18190}"
PORT_GO="${PORT_GO:-18191}"
PORT_NGINX="${PORT_NGINX:-18192}"

SERVER="$(bench_server_binary window_server)"

OURS_PID=""
PEER_PIDS=()
TMP="$(mktemp -d)"
cleanup() {
    stop_window_server "$OURS_PID"
    for pid in "${PEER_PIDS[@]}"; do "$PEERS/stop.sh" "$pid" >/dev/null 2>&1 || true; done
    rm -rf "$TMP"
}
trap cleanup EXIT

start_window_server "$SERVER" "$PORT_OURS" "$TMP/ours.log"
OURS_PID="$STARTED_PID"
PEER_PIDS+=("$("$PEERS/start.sh" go "$PORT_GO")")
PEER_PIDS+=("$("$PEERS/start.sh" nginx "$PORT_NGINX")")

# load.sh prints "NAME  req/s MiB/s p99(ms) errors" per case; kept as "server|case|values".
run() {
    local name="$1" port="$2"
    local attempt
    echo "== $name (port $port)"
    # The Go peer drops an upload whose random ID is taken, so after many POSTs one of
    # load.sh's own uploads can be lost and its check fails: try again with new IDs.
    for attempt in 1 2 3; do
        if "$PEERS/load.sh" "$port" >"$TMP/last.txt"; then break; fi
        if [ "$attempt" = 3 ]; then echo "load.sh failed 3 times on $name" >&2; return 0; fi
        echo "(load.sh failed on $name; trying again)"
    done
    cat "$TMP/last.txt"
    awk -v s="$name" '
        /^#/ || /^case / || /n\/a/ { next }
        NF >= 5 { c = $1; for (i = 2; i <= NF - 4; ++i) c = c " " $i
                  print s "|" c "|" $(NF - 3) " " $(NF - 2) " " $(NF - 1) " " $NF }' \
        "$TMP/last.txt" >>"$TMP/all.txt"
}

for _ in $(seq 1 "$ROUNDS"); do
    run ours "$PORT_OURS"
    run go "$PORT_GO"
    run nginx "$PORT_NGINX"
done

echo
echo "--- means over $ROUNDS rounds (req/s, MiB/s, p99 ms, errors)"
awk -F'|' '
    { split($3, v, " "); k = $2 SUBSEP $1
      if (!(($2) in seen)) { seen[$2] = 1; order[++n] = $2 }
      rps[k] += v[1]; mib[k] += v[2]; p99[k] += v[3]; err[k] += v[4]; cnt[k]++ }
    function cell(c, s,   k) { k = c SUBSEP s
        if (!cnt[k]) return sprintf("%28s", "-")
        return sprintf("%9.0f %8.1f %6.2f %2d", rps[k] / cnt[k], mib[k] / cnt[k],
                       p99[k] / cnt[k], err[k]) }
    function ratio(c, a, b,   ka, kb) { ka = c SUBSEP a; kb = c SUBSEP b
        if (!cnt[ka] || !cnt[kb] || rps[kb] == 0) return "    -"
        return sprintf("%5.2fx", (rps[ka] / cnt[ka]) / (rps[kb] / cnt[kb])) }
    END {
        printf "%-20s %-28s %-28s %-28s %8s %8s\n", "case", "ours", "go", "nginx", "ours/go",
               "ours/ngx"
        for (i = 1; i <= n; ++i) { c = order[i]
            printf "%-20s %s %s %s %8s %8s\n", c, cell(c, "ours"), cell(c, "go"),
                   cell(c, "nginx"), ratio(c, "ours", "go"),
                   (c ~ /bitmap\/ID/ ? ratio(c, "ours", "nginx") : "") }
        print "targets: ours/go >= 1.00 in every case; ours/nginx >= 0.50 for GET /bitmap/ID"
    }' "$TMP/all.txt"
echo "our resident memory at the end: $(awk '/VmRSS/ { print $2, $3 }' "/proc/$OURS_PID/status")"
