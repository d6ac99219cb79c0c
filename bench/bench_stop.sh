#!/usr/bin/env bash
# How long Stop takes under load: builds stop_load in Release in build-bench and runs it
# (64 clients uploading and downloading, ROUNDS stops, LOAD_MS of load before each).
# Run it under flock (scripts/bench with BENCH_LOCK=FILE) when others share the machine.
# Environment: ROUNDS (default 10), LOAD_MS (1000), BUILD_DIR, SKIP_BUILD=1.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
PROGRAM="$(bench_server_binary stop_load)"
echo "load: $(uptime)"
"$PROGRAM" "${ROUNDS:-10}" "${LOAD_MS:-1000}"
echo "load: $(uptime)"
