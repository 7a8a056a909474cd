#!/usr/bin/env bash
# Whole-process figures of the tray application on a private X server with a tray host (trayer) and a
# private session bus, on the local store: the warm start-up time to the tray icon shown (from the
# launch to the line the program writes once the icon and the window are shown; the median of five
# launches after one to warm the caches), the resident memory once idle, and the CPU time over an
# idle window with the panel closed, from /proc.
# Usage: bench/tray-idle.sh [SECONDS] [LUMACK_BINARY]   (default 600 s, build/release then build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/recorder-common.sh
seconds=${1:-600}
binary=$(recorder_binary "${2:-}")

work=$(mktemp -d)
xvfb=""
tray_host=""
bus=""
app=""
cleanup() {
  for pid in $app $tray_host $bus $xvfb; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb
DISPLAY=$display trayer --edge top --align right >/dev/null 2>&1 &
tray_host=$!
read -r bus_address bus < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus_address XDG_CONFIG_HOME=$work/config \
  XDG_DATA_HOME=$work/xdg-data LUMACK_DATA_DIR=$work/data
unset LUMACK_SUPABASE_URL LUMACK_SUPABASE_ANON_KEY WAYLAND_DISPLAY QT_QPA_PLATFORM
sleep 1

# Launches the tray application; sets startup_ms to the milliseconds until its start-up line and
# leaves it running with its process id in $app.
launch() {
  local start end
  rm -f "$work/out.txt"
  start=$(date +%s%N)
  "$binary" >"$work/out.txt" 2>"$work/err.txt" &
  app=$!
  until grep -q "the tray application runs" "$work/out.txt" 2>/dev/null; do
    kill -0 "$app" 2>/dev/null || { echo "the tray application ended:" >&2; cat "$work/err.txt" >&2; exit 1; }
    sleep 0.005
  done
  end=$(date +%s%N)
  startup_ms=$(((end - start) / 1000000))
}
quit_app() {
  kill -TERM "$app"
  wait "$app" 2>/dev/null || true
  app=""
}

launch
quit_app
startups=()
for _ in 1 2 3 4 5; do
  launch
  startups+=("$startup_ms")
  quit_app
done
median=$(printf '%s\n' "${startups[@]}" | sort -n | sed -n 3p)
echo "start-up to the tray icon shown (warm): median ${median} ms of ${startups[*]} ms"

launch
sleep 10
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' /proc/"$app"/status; }
cpu_ticks() { awk '{ print $14 + $15 }' /proc/"$app"/stat; }
ticks_per_second=$(getconf CLK_TCK)
echo "resident memory after 10 s idle: $(($(rss_kb) / 1024)) MB"
start_ticks=$(cpu_ticks)
sleep "$seconds"
end_ticks=$(cpu_ticks)
echo "resident memory after ${seconds} s more: $(($(rss_kb) / 1024)) MB"
awk -v ticks=$((end_ticks - start_ticks)) -v hz="$ticks_per_second" -v s="$seconds" \
  'BEGIN { printf "CPU over %d idle seconds, panel closed: %.2f s\n", s, ticks / hz }'
quit_app
