#!/usr/bin/env bash
# The backend fault soak: `lumack --headless`, signed in to the loopback fake-supabase, records a
# private X server on which xdotool keeps the pointer moving and switches between two windows,
# while the fake injects faults that change every phase (server errors with and without
# Retry-After, resets mid-reply, answers after the client's timeout with the write landed,
# latency, JWT-expired bursts, realtime sockets dropped, all at once, none). Then the faults stop,
# the outbox drains, and the server's tables are checked against every write the recorder sent:
# each session and focus segment there exactly once (no client id missing, none older than its
# newest version, no overlapping spans), nothing pending in the outbox, the recorder never
# restarted. Prints the faults injected and the counts; exits 1 on any loss or duplicate.
# Usage: bench/fault-soak.sh [MINUTES]   (default 10; phases of SOAK_PHASE_SECONDS, default 60;
#        SOAK_FAULT_AUTH=1 faults the auth server too; needs the dev build, curl and openssl)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  exec dbus-run-session -- bash "$0" "$@"
fi
source bench/recorder-common.sh
minutes=${1:-10}
lumack=build/dev/src/lumack
fake=build/dev/tests/fake-supabase
windows=build/dev/bench/soak_windows
for binary in "$lumack" "$fake" "$windows"; do
  [[ -x "$binary" ]] || { echo "no $binary; build the dev preset first" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "fault-soak: failed at line $LINENO; fake-supabase said:" >&2; tail -5 "$work/fake.log" >&2' ERR
log() { echo "[$(date +%H:%M:%S)] $*"; }

user=5f1c0000-0000-4000-8000-0000000000a1
anon=fake-anon-key
# Access tokens live two minutes, so the recorder refreshes its session many times over.
"$fake" --port 0 --auth-user "$user:soak@example.com" --token-ttl 120 --fault-seed "$RANDOM" >"$work/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q '^listening on' "$work/fake.log" && break
  sleep 0.1
done
url="http://127.0.0.1:$(sed -n 's/^listening on 127.0.0.1://p' "$work/fake.log")"
admin() { curl -sf "$@"; }

# A session of the fake project through its PKCE sign-in, kept where the recorder keeps it when
# no secret service answers.
verifier=$(head -c 48 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n')
challenge=$(printf %s "$verifier" | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d '=\n')
location=$(curl -s -o /dev/null -w '%{redirect_url}' \
  "$url/auth/v1/authorize?provider=google&redirect_to=lumack%3A%2F%2Fsoak&code_challenge=$challenge&code_challenge_method=s256")
code=${location##*code=}
code=${code%%&*}
answer=$(curl -sf -X POST -H "apikey: $anon" -H 'Content-Type: application/json' \
  -d "{\"auth_code\":\"$code\",\"code_verifier\":\"$verifier\"}" "$url/auth/v1/token?grant_type=pkce")
mkdir -p "$work/data" "$work/config"
(umask 077 && printf '{"version":1,"project":"%s","session":%s}' "$url" "$answer" >"$work/data/supabase-session.json")

start_xvfb
pids+=("$xvfb")
DISPLAY=$display openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display "$windows" editor:Editor viewer:Viewer &
pids+=($!)
sleep 1

export XDG_CONFIG_HOME=$work/config LUMACK_DATA_DIR=$work/data LUMACK_SUPABASE_URL=$url LUMACK_SUPABASE_ANON_KEY=$anon
DISPLAY=$display "$lumack" --headless >"$work/recorder.log" 2>&1 &
recorder=$!
pids+=("$recorder")
log "recorder $recorder against $url for $minutes min"

# Steady input: the pointer moves every half second, the active window changes every 10 s.
(
  switches=0
  tick=0
  while :; do
    DISPLAY=$display xdotool mousemove_relative -- 3 2 mousemove_relative -- -3 -2 >/dev/null 2>&1 || true
    if ((tick % 20 == 0)); then
      target=$([[ $((switches % 2)) -eq 0 ]] && echo editor || echo viewer)
      DISPLAY=$display xdotool search --classname "$target" windowactivate >/dev/null 2>&1 || true
      switches=$((switches + 1))
      echo "$switches" >"$work/switches"
    fi
    tick=$((tick + 1))
    sleep 0.5
  done
) &
input=$!
pids+=("$input")

phases=(
  'errors {"errorShare":0.5,"retryAfterShare":0.5}'
  'resets {"resetShare":0.4}'
  'late {"lateShare":0.3,"lateMs":35000}'
  'latency {"latencyMs":1500}'
  'jwt-expired {"jwtExpiredShare":0.4,"jwtExpiredBurst":3}'
  'realtime-drops {"realtimeDropMs":10000}'
  'all {"errorShare":0.25,"resetShare":0.15,"lateShare":0.1,"latencyMs":500,"jwtExpiredShare":0.15,"realtimeDropMs":15000}'
  'none {}'
)
none='{"errorShare":0,"resetShare":0,"lateShare":0,"latencyMs":0,"jwtExpiredShare":0,"realtimeDropMs":0}'
phase_seconds=${SOAK_PHASE_SECONDS:-60}
# The token endpoint gets only the latency unless SOAK_FAULT_AUTH=1: a refresh whose answer is lost
# rotates the token on the server, and the next refresh with the old one ends the session.
admin -X POST -d "{\"faultAuth\":${SOAK_FAULT_AUTH:-0}}" "$url/fake-admin/faults" >/dev/null
end=$(($(date +%s) + minutes * 60))
phase=0
restarted=0
while (($(date +%s) < end)); do
  entry=${phases[$((phase % ${#phases[@]}))]}
  name=${entry%% *}
  admin -X POST -d "$none" "$url/fake-admin/faults" >/dev/null
  admin -X POST -d "${entry#* }" "$url/fake-admin/faults" >/dev/null
  log "faults: $name"
  left=$((end - $(date +%s)))
  sleep $((left < phase_seconds ? left : phase_seconds))
  kill -0 "$recorder" 2>/dev/null || { restarted=1; break; }
  phase=$((phase + 1))
done
admin -X POST -d "$none" "$url/fake-admin/faults" >/dev/null
kill "$input" 2>/dev/null || true
log "faults off; waiting for the outbox to drain"

# The outbox drains within its backoff (about six and a half minutes at the most).
pending=-1
for _ in $(seq 120); do
  kill -0 "$recorder" 2>/dev/null || { restarted=1; break; }
  pending=$("$lumack" status --json | grep -o '"pending":[0-9]*' | head -1 | cut -d: -f2 || true)
  [[ "$pending" == 0 ]] && break
  sleep 5
done
kill -0 "$recorder" 2>/dev/null || restarted=1

faults=$(admin "$url/fake-admin/faults")
audit=$(admin "$url/fake-admin/audit")
count() { grep -o "\"$2\":[0-9]*" <<<"$1" | head -1 | cut -d: -f2; }
table() { sed -n "s/.*\"$1\":{\([^}]*\)}.*/\1/p" <<<"$audit"; }
sessions=$(table computer_sessions)
events=$(table timeline_events)
missing() { grep -o '"missing":\[[^]]*\]' <<<"$1" | grep -o '"[0-9a-f-]\{36\}"' | wc -l; }

echo "minutes: $minutes, phases: $phase, window switches: $(cat "$work/switches" 2>/dev/null || echo 0)"
echo "requests: $(count "$faults" requests), faults injected: errors $(count "$faults" errors)" \
  "(with Retry-After $(count "$faults" errorsWithRetryAfter)), resets $(count "$faults" resets)," \
  "late $(count "$faults" late), JWT expired $(count "$faults" jwtExpired), realtime drops $(count "$faults" realtimeDrops)"
echo "computer_sessions: sent $(count "$sessions" sent), rows $(count "$sessions" rows), missing $(missing "$sessions")," \
  "stale $(count "$sessions" stale), overlapping $(count "$sessions" overlaps)"
echo "timeline_events: sent $(count "$events" sent), rows $(count "$events" rows), missing $(missing "$events")," \
  "stale $(count "$events" stale), overlapping $(count "$events" overlaps)"
echo "outbox pending: $pending, recorder restarted: $([[ $restarted -eq 0 ]] && echo no || echo yes)"

status=0
[[ $restarted -eq 0 && "$pending" == 0 ]] || status=1
for part in "$sessions" "$events"; do
  [[ $(missing "$part") -eq 0 && $(count "$part" stale) -eq 0 && $(count "$part" overlaps) -eq 0 ]] || status=1
  [[ $(count "$part" rows) -gt 0 ]] || status=1
done
if [[ $status -ne 0 ]]; then
  echo "FAILED; the audit: $audit" >&2
  # The rows come one object per block of indented lines; a payload text may hold braces.
  for name in computer_sessions timeline_events; do
    for id in $(sed -n "s/.*\"$name\":{[^}]*\"overlapping\":\[\(\[[^}]*\]\)\].*/\1/p" <<<"$audit" |
      grep -o '[0-9A-Fa-f-]\{36\}' | sort -u); do
      admin "$url/fake-admin/rows/$name" |
        awk -v id="$id" '/^    \{/ { block = "" } { block = block $0 "\n" } /^    \}/ && index(block, id) { printf "%s", block }' >&2 || true
    done
  done
  echo "the recorder's last lines:" >&2
  tail -20 "$work/recorder.log" >&2
fi
kill -TERM "$recorder" 2>/dev/null || true
exit $status
