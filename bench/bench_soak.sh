#!/usr/bin/env bash
# A mixed soak (soak_load): CLIENTS clients uploading and reading back with both lookups,
# the window previewing and deleting rows, Stop and Start every CYCLE_S seconds, for
# MINUTES minutes; the window shown on a virtual X server (MODE=xvfb) or offscreen.
# Environment: MINUTES (10), CYCLE_S (60), CLIENTS (16), LIMIT (the program's default),
# MODE (xvfb), BUILD_DIR, SKIP_BUILD=1.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
PROGRAM="$(bench_server_binary soak_load)"
trap stop_xvfb EXIT
if [ "${MODE:-xvfb}" = xvfb ]; then start_xvfb; else export QT_QPA_PLATFORM=offscreen; fi
echo "load: $(uptime)"
"$PROGRAM" "${MINUTES:-10}" "${CYCLE_S:-60}" "${CLIENTS:-16}" ${LIMIT:-}
echo "load: $(uptime)"
