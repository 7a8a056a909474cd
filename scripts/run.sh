#!/usr/bin/env bash
# The main job: installs what is missing, builds the application and runs it.
# For now it replays the sample trace of one recorded working morning through the reducers and
# prints the usage sessions, focus segments and presence segments they produce.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/src/app/lumack replay --zone Asia/Seoul --ids sequential < samples/sample-trace.jsonl
