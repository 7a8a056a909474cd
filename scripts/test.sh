#!/usr/bin/env bash
# The whole test suite: installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [dev|asan]   (default dev: warnings as errors; asan: ASan + UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}

bash scripts/deps.sh
bash scripts/check-format.sh
bash scripts/check-includes.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# Desktop and D-Bus tests need a session bus; each test that needs a display starts its own Xvfb.
dbus-run-session -- ctest --preset "$preset"
