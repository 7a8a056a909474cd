# Shared by the whole-process benchmarks of the headless recorder; sourced from the repository root.

# Prints the lumack binary to measure: the argument if given, else the release build, else the
# development build; fails when there is none.
recorder_binary() {
  local binary=${1:-}
  if [[ -z "$binary" ]]; then
    for candidate in build/release/src/lumack build/dev/src/lumack; do
      [[ -x "$candidate" ]] && binary=$candidate && break
    done
  fi
  [[ -x "$binary" ]] || { echo "no lumack binary; build first" >&2; return 2; }
  echo "$binary"
}

# Starts a private X server; sets display (its name) and xvfb (its process id).
start_xvfb() {
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
}
