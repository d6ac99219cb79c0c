#!/usr/bin/env bash
# "Copy as data URL" of a 10 MB picture and pasting it back, against the UI thread's budget
# of 200 ms: transfer_bench (bench/transfer_bench.cpp) on the real window shown on a virtual
# X server (Xvfb, 1920x1080, openbox), where the clipboard is the X server's. Prints per
# round the time each action holds the UI thread, the longest UI stall from a paste until
# its preview is shown, and the plain QString clipboard way for comparison; then medians.
# Environment: ROUNDS (default 5), MEGABYTES (default 10), OFFSCREEN=1 to run offscreen
# instead of on Xvfb, BUILD_DIR (default build-bench), SKIP_BUILD=1.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

BENCH="$(bench_server_binary transfer_bench)"
uptime
use_display
"$BENCH" --rounds "${ROUNDS:-5}" --megabytes "${MEGABYTES:-10}"
uptime
