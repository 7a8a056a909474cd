#!/usr/bin/env bash
# Kills a process that enqueues into the outbox and writes the open-session journal with SIGKILL
# at random moments, 1000 times (or ROUNDS) over one folder, checking after every kill that each
# acknowledged enqueue is still pending and the journal is usable and current. Prints the counts
# (kills, acknowledged enqueues, kills that landed inside a rewrite, losses); exits 1 on a loss.
# Usage: bench/thousand-kills.sh [ROUNDS]   (needs the dev build: cmake --build build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=build/dev/bench/crash_loop
[[ -x "$binary" ]] || { echo "no $binary; build the dev preset first" >&2; exit 2; }
exec "$binary" "${1:-1000}"
