#!/usr/bin/env bash
# The whole test suite: installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [dev|asan]   (default dev: warnings as errors, and the fuzz smoke runs;
#                                      asan: ASan + UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}

bash scripts/deps.sh
bash scripts/check-format.sh
bash scripts/check-includes.sh
if [[ "$preset" == dev ]]; then
  # The fuzz harnesses, once per test command (never again under asan): a clang build of only the
  # harnesses and the rooms they link, each run over its seeds plus 10^4 generated inputs.
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  ctest --preset fuzz
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# Desktop and D-Bus tests need a session bus; each test that needs a display starts its own Xvfb.
dbus-run-session -- ctest --preset "$preset"
