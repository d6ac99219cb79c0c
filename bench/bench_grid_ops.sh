#!/usr/bin/env bash
# UI-thread time of the grid's operations at a full table (bench/grid_ops.cpp), with the
# window offscreen and shown on a virtual X server (1920x1080, window manager).
# Environment: REPEATS (30), MODES ("offscreen xvfb"), BUILD_DIR (build-bench), SKIP_BUILD=1.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
REPEATS="${REPEATS:-30}"
MODES="${MODES:-offscreen xvfb}"
PROGRAM="$(SERVER="" bench_server_binary grid_ops)"
trap stop_xvfb EXIT
echo "load: $(uptime)"
for mode in $MODES; do
    if [ "$mode" = xvfb ]; then
        start_xvfb
        "$PROGRAM" "$REPEATS"
        stop_xvfb
        XVFB_PID=""
        WM_PID=""
    else
        QT_QPA_PLATFORM=offscreen "$PROGRAM" "$REPEATS"
    fi
done
echo "load after: $(uptime)"
