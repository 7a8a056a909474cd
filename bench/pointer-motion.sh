#!/usr/bin/env bash
# What input costs the headless recorder on a private X server, beside a desktop break-reminder
# program (Debian's workrave) that watches the same input: each one's CPU seconds and wake-ups
# (voluntary context switches of all its threads) over a window of input, sampled from /proc at
# both ends of the window, and the recorder's CPU as a share of the peer's.
#   continuous: xdotool moves the pointer without pause (about 250 moves a second)
#   1hz:        one pointer move a second, the shape of typing with pauses
# Usage: bench/pointer-motion.sh [SECONDS] [continuous|1hz] [LUMACK_BINARY]
#        (default 60 s, continuous, build/release then build/dev; installs workrave when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/recorder-common.sh
seconds=${1:-60}
load=${2:-continuous}
binary=$(recorder_binary "${3:-}")
[[ "$load" == continuous || "$load" == 1hz ]] || { echo "load is continuous or 1hz, not '$load'" >&2; exit 2; }
if ! command -v workrave >/dev/null; then
  [[ $(id -u) -eq 0 ]] || { echo "the peer is missing: apt-get install workrave" >&2; exit 2; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends workrave >/dev/null
fi

work=$(mktemp -d)
xvfb=""
bus=""
recorder=""
peer=""
mover=""
cleanup() {
  for pid in $mover $peer $recorder $bus $xvfb; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb
# A private session bus, so that the peer's settings and names stay in this run.
eval "$(DISPLAY=$display dbus-launch --sh-syntax)"
bus=$DBUS_SESSION_BUS_PID

DISPLAY=$display XDG_CONFIG_HOME=$work/config LUMACK_DATA_DIR=$work/data "$binary" --headless >"$work/out.txt" 2>&1 &
recorder=$!
DISPLAY=$display HOME=$work/peer-home workrave >"$work/peer.txt" 2>&1 &
peer=$!
sleep 4 # start-up is not part of the window

# Nanoseconds on a CPU and voluntary switches of process $1, each summed over its threads.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d", sum }'; }
wakeups() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '$1 == "voluntary_ctxt_switches:" { sum += $2 } END { print sum + 0 }'
}

# The mover counts the moves it made; continuous: one xdotool process moves the pointer back and
# forth 50 times, 4 ms apart, and the loop keeps the motion going.
if [[ "$load" == continuous ]]; then
  per_run=100
  chain=()
  for _ in $(seq 50); do
    chain+=(mousemove_relative -- 3 2 sleep 0.004 mousemove_relative -- -3 -2 sleep 0.004)
  done
else
  chain=(mousemove_relative -- 3 2 sleep 1 mousemove_relative -- -3 -2 sleep 1)
  per_run=2
fi
(
  runs=0
  trap 'echo "$runs" >"$work/runs"; exit 0' TERM
  while :; do
    DISPLAY=$display xdotool "${chain[@]}" || true
    runs=$((runs + 1))
  done
) &
mover=$!

start_recorder=$(cpu_ns "$recorder") start_peer=$(cpu_ns "$peer")
start_recorder_wakeups=$(wakeups "$recorder") start_peer_wakeups=$(wakeups "$peer")
start_time=$(date +%s.%N)
sleep "$seconds"
end_recorder=$(cpu_ns "$recorder") end_peer=$(cpu_ns "$peer")
end_recorder_wakeups=$(wakeups "$recorder") end_peer_wakeups=$(wakeups "$peer")
end_time=$(date +%s.%N)
kill -TERM "$mover"
wait "$mover" 2>/dev/null || true
mover=""
runs=$(cat "$work/runs" 2>/dev/null || echo 0)
kill -0 "$peer" 2>/dev/null || { echo "the peer ended during the window:" >&2; cat "$work/peer.txt" >&2; exit 1; }

awk -v recorder=$((end_recorder - start_recorder)) -v peer=$((end_peer - start_peer)) \
  -v recorder_wakeups=$((end_recorder_wakeups - start_recorder_wakeups)) \
  -v peer_wakeups=$((end_peer_wakeups - start_peer_wakeups)) \
  -v t0="$start_time" -v t1="$end_time" -v moves=$((runs * per_run)) -v load="$load" 'BEGIN {
    elapsed = t1 - t0
    printf "load: %s; window: %.1f s, pointer moves made: about %d (%.1f/s, whole runs only)\n", load, elapsed, moves, moves / elapsed
    printf "recorder: CPU %.4f s = %.4f %% of one core, %d wake-ups (%.2f/s)\n", recorder / 1e9, 100 * recorder / 1e9 / elapsed, recorder_wakeups, recorder_wakeups / elapsed
    printf "peer:     CPU %.4f s = %.4f %% of one core, %d wake-ups (%.2f/s)\n", peer / 1e9, 100 * peer / 1e9 / elapsed, peer_wakeups, peer_wakeups / elapsed
    if (peer > 0) printf "recorder CPU / peer CPU: %.3f\n", recorder / peer
  }'
