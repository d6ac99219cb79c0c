#!/usr/bin/env bash
# The preview against the UI thread's budget: preview_bench (bench/preview_bench.cpp) on the
# real window shown on a virtual X server (Xvfb, 1920x1080, openbox), with a 12 MP and a
# 24 MP JPEG that this script makes with imagemagick (noise, kept in BUILD/preview-data).
# Prints, per picture and round, the longest wait of a GET /base64/:id sent back to back
# while the preview is built, ours and the preview as it was (whole picture decoded on the
# UI thread), alternating; then the UI-thread time to fill the memo with a 4 MB picture's
# text, ours against QPlainTextEdit.
# Environment: ROUNDS (default 3), OFFSCREEN=1 to run offscreen instead of on Xvfb,
# MEMO_ONLY=1 to measure only the memo, BUILD_DIR (default build-bench), SKIP_BUILD=1.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
"$ROOT/scripts/deps" imagemagick >&2

BENCH="$(bench_server_binary preview_bench)"
DATA="$BUILD/preview-data"
mkdir -p "$DATA"
make_jpeg() {
    local size="$1" out="$2"
    [ -s "$out" ] || convert -size "$size" xc:gray +noise Random -blur 0x0.7 -quality 78 "$out"
}
make_jpeg 4000x3000 "$DATA/12mp.jpg"
make_jpeg 6000x4000 "$DATA/24mp.jpg"
ls -l "$DATA"/*.jpg
uptime

use_display
if [ -n "${MEMO_ONLY:-}" ]; then
    "$BENCH" --rounds "${ROUNDS:-3}"
else
    "$BENCH" "$DATA/12mp.jpg" "$DATA/24mp.jpg" --rounds "${ROUNDS:-3}"
fi
uptime
