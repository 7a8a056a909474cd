#!/usr/bin/env bash
# The main job: installs what is missing, builds the application and starts it until it is quit
# (the tray's quit, Ctrl+C or SIGTERM): the tray application when a desktop is present ($DISPLAY or
# $WAYLAND_DISPLAY), else the recorder without a user interface (`--headless`). It says which. With no
# Supabase project configured (LUMACK_SUPABASE_URL / LUMACK_SUPABASE_ANON_KEY) it records into the
# embedded local store.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: a desktop is present; starting the tray application"
  exec ./build/release/src/lumack "$@"
fi
echo "run.sh: no desktop (neither DISPLAY nor WAYLAND_DISPLAY is set); starting the recorder without a user interface"
exec ./build/release/src/lumack --headless "$@"
