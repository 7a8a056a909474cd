#!/usr/bin/env bash
# Whole-process figures of the headless recorder left idle on a private X server: CPU seconds,
# wake-ups (voluntary context switches) and peak RSS, from /usr/bin/time -v.
# Usage: bench/headless-idle.sh [SECONDS] [LUMACK_BINARY]   (default 600 s, build/release then build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/recorder-common.sh
seconds=${1:-600}
binary=$(recorder_binary "${2:-}")

work=$(mktemp -d)
xvfb=""
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
start_xvfb

DISPLAY=$display XDG_CONFIG_HOME=$work/config LUMACK_DATA_DIR=$work/data \
  /usr/bin/time -v -o "$work/time.txt" "$binary" --headless >"$work/out.txt" 2>&1 &
timer=$!
sleep "$seconds"
pkill -TERM -P "$timer" || true # the recorder, not /usr/bin/time
wait "$timer" || true

grep -E 'User time|System time|Maximum resident|Voluntary context|Involuntary context|Exit status' "$work/time.txt"
