#!/usr/bin/env bash
# The main job: installs what is missing, builds the application and starts the recorder under the
# current desktop ($DISPLAY) until Ctrl+C or SIGTERM. With no Supabase project configured
# (LUMACK_SUPABASE_URL / LUMACK_SUPABASE_ANON_KEY) it records into the embedded local store.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/src/app/lumack --headless "$@"
