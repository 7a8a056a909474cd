#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ source is not formatted by the repository's
# .clang-format with the clang-format that scripts/deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp')
if ! report=$(clang-format --dry-run --Werror "${sources[@]}" 2>&1); then
  echo "Not formatted by .clang-format ($(clang-format --version)):" >&2
  grep -oE '^[^:]+\.(h|cpp):' <<<"$report" | sort -u | sed 's/:$//; s/^/  /' >&2
  echo "Run: cmake --build build/dev --target format" >&2
  exit 1
fi
