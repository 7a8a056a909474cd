#!/usr/bin/env bash
# What continuous pointer motion costs the headless recorder on a private X server: its CPU share
# of one core and its wake-ups (voluntary context switches of all its threads) over a window in
# which xdotool moves the pointer without pause, sampled from /proc at both ends of the window.
# Usage: bench/pointer-motion.sh [SECONDS] [LUMACK_BINARY]   (default 60 s, build/release then build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/recorder-common.sh
seconds=${1:-60}
binary=$(recorder_binary "${2:-}")

work=$(mktemp -d)
xvfb=""
recorder=""
mover=""
cleanup() {
  for pid in $mover $recorder $xvfb; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb

DISPLAY=$display XDG_CONFIG_HOME=$work/config LUMACK_DATA_DIR=$work/data "$binary" --headless >"$work/out.txt" 2>&1 &
recorder=$!
sleep 3 # start-up is not part of the window

# Nanoseconds on a CPU and voluntary / involuntary switches, each summed over the threads.
cpu_ns() { cat /proc/"$recorder"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d", sum }'; }
switches() {
  cat /proc/"$recorder"/task/*/status 2>/dev/null \
    | awk -v key="$1" '$1 == key { sum += $2 } END { print sum + 0 }'
}

# One xdotool process moves the pointer back and forth 50 times, 4 ms apart; the loop keeps the
# motion going and counts the moves it asked for.
moves_per_run=100
chain=()
for _ in $(seq 50); do
  chain+=(mousemove_relative -- 3 2 sleep 0.004 mousemove_relative -- -3 -2 sleep 0.004)
done
(
  runs=0
  trap 'echo "$runs" >"$work/runs"; exit 0' TERM
  while :; do
    DISPLAY=$display xdotool "${chain[@]}" || true
    runs=$((runs + 1))
  done
) &
mover=$!

start_cpu=$(cpu_ns)
start_voluntary=$(switches voluntary_ctxt_switches:)
start_involuntary=$(switches nonvoluntary_ctxt_switches:)
start_time=$(date +%s.%N)
sleep "$seconds"
end_cpu=$(cpu_ns)
end_voluntary=$(switches voluntary_ctxt_switches:)
end_involuntary=$(switches nonvoluntary_ctxt_switches:)
end_time=$(date +%s.%N)
kill -TERM "$mover"
wait "$mover" 2>/dev/null || true
mover=""
runs=$(cat "$work/runs" 2>/dev/null || echo 0)

kill -TERM "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=""

awk -v cpu=$((end_cpu - start_cpu)) -v t0="$start_time" -v t1="$end_time" \
  -v voluntary=$((end_voluntary - start_voluntary)) -v involuntary=$((end_involuntary - start_involuntary)) \
  -v moves=$((runs * moves_per_run)) 'BEGIN {
    elapsed = t1 - t0
    printf "window: %.1f s, pointer moves asked of xdotool: about %d (%.0f/s, whole runs only)\n", elapsed, moves, moves / elapsed
    printf "recorder CPU: %.4f s = %.4f %% of one core\n", cpu / 1e9, 100 * cpu / 1e9 / elapsed
    printf "recorder wake-ups: %d voluntary (%.1f/s), %d involuntary\n", voluntary, voluntary / elapsed, involuntary
  }'
