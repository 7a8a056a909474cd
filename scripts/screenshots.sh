#!/usr/bin/env bash
# Builds the panel screenshot program and renders every panel state, in Korean and English, to
# build/screenshots/*.png. Runs without a display (Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build/dev}
[[ -f "$build_dir/CMakeCache.txt" ]] || cmake --preset dev
cmake --build "$build_dir" --target panel_screenshots -j"${JOBS:-2}"
output=build/screenshots
mkdir -p "$output"
QT_QPA_PLATFORM=offscreen "$build_dir/tests/ui/panel_screenshots" "$output"
