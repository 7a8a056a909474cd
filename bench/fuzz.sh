#!/usr/bin/env bash
# Runs every libFuzzer harness (fuzz/) for RUNS generated inputs after its seed corpus, under ASan
# and UBSan, and prints one line per harness: runs, executions per second, coverage (edges and
# features), the corpus it grew, and crashes (a sanitizer report, a broken contract, a leak, a
# hang over 10 s or an input needing over 2 GiB). Exits 1 when any harness crashed; the inputs
# that did are kept in build/fuzz/findings/.
# exec/s is over the whole run, seeds and start-up included.
# Usage: bench/fuzz.sh [RUNS]   (default 1000000; FUZZ_JOBS harnesses at a time, default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000000}
jobs=${FUZZ_JOBS:-2}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
findings=build/fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/start"

harnesses=()
for binary in build/fuzz/fuzz/fuzz_*; do
  [[ -f "$binary" && -x "$binary" ]] && harnesses+=("$(basename "$binary" | sed 's/^fuzz_//')")
done
[[ ${#harnesses[@]} -gt 0 ]] || { echo "no harness was built" >&2; exit 2; }

run_one() {
  local name=$1
  mkdir -p "$work/$name"
  local started
  started=$(date +%s%N)
  # New inputs go to the scratch folder; the seeds in the repository are only read.
  local rc=0
  "build/fuzz/fuzz/fuzz_$name" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$work/$name" "fuzz/corpus/$name" >"$work/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$name.rc"
  echo $((($(date +%s%N) - started) / 1000000)) >"$work/$name.ms"
}

running=0
for name in "${harnesses[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-18s %10s %9s %7s %8s %9s %s\n' harness runs exec/s cov ft corpus crashes
for name in "${harnesses[@]}"; do
  log=$work/$name.log
  executed=$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -1)
  # libFuzzer's own rate counts whole seconds only; this one is over the harness's wall time.
  rate=$((${executed:-0} * 1000 / ($(cat "$work/$name.ms") + 1)))
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(find "$work/$name" -type f | wc -l)
  crashes=$(find "$findings" -name "$name-*" -newer "$work/start" -type f | wc -l)
  if [[ $(cat "$work/$name.rc") -ne 0 ]]; then
    [[ $crashes -gt 0 ]] || crashes=1
    status=1
    grep -m3 -E 'ERROR: |contract broken|runtime error' "$log" | sed "s/^/  $name: /" >&2 || true
  fi
  printf '%-18s %10s %9s %7s %8s %9s %s\n' "$name" "${executed:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$corpus" \
    "$crashes"
done
exit $status
