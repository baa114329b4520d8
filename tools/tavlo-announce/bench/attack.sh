#!/usr/bin/env bash
# tavlo-announce under attack on loopback (not part of the tests): the figures in the README.
#
#   bash tools/tavlo-announce/bench/attack.sh build/tavlo-announce [extra serve options]
#
# 1. idle: ATTACK_IDLE connections that sent nothing, for 10 s: the service's CPU use.
# 2. reference: with nothing else going on, the plug-ins' list GETs at 50/s, each on a new
#    connection (their latency is the target), then wrk's at full speed (2 threads, 16
#    connections; its p99 is mostly the wait for one of the two cores that wrk and the
#    service share).
# 3. attack: ATTACK_IDLE idle connections and ATTACK_TRICKLERS that send a request head one
#    byte every 2 s (each reopened when the service closes it), and the same GETs
#    meanwhile; the tricklers' lifetimes, the service's CPU use.
# 4. half-sent: 300 requests cut off in the middle: how long until the service closes them.
# 5. a POST body without a length (ATTACK_BODY_MIB, 1024) and a flood of header fields
#    (ATTACK_FLOOD_MIB, 64): what the service answers and how much its memory grows.
# The service runs with --timeout 120 so that the idle connections stay open throughout; it
# uses a SQLite store in a temporary directory. ATTACK_SECONDS (default 30) is the length of
# the wrk runs. The fd limit is raised to the hard limit; 10,000 connections need ~10,100.
set -euo pipefail

tool=$(realpath "${1:?usage: attack.sh PATH_TO_TAVLO_ANNOUNCE [serve options]}")
shift
here=$(cd "$(dirname "$0")" && pwd)
seconds=${ATTACK_SECONDS:-30}
idle=${ATTACK_IDLE:-5000}
tricklers=${ATTACK_TRICKLERS:-5000}
body_mib=${ATTACK_BODY_MIB:-1024}
flood_mib=${ATTACK_FLOOD_MIB:-64}

command -v wrk >/dev/null || { echo "attack.sh: wrk is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt $((idle + tricklers + 100)) ]; then
  echo "attack.sh: the fd limit $(ulimit -n) is too low for $((idle + tricklers)) connections" >&2
  exit 1
fi

work=$(mktemp -d /tmp/tavlo-announce-attack.XXXXXX)
server=""
holder=""
cleanup() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

db="$work/attack.db"
"$tool" add --db "$db" --id bench --title "Bench" --message "A message" --link-text "More" \
  --link-url https://tavlo.example/bench --plugin tavlo --start 2020-01-01 >/dev/null

"$tool" serve --db "$db" --port 0 --timeout 120 "$@" > "$work/serve.out" 2> "$work/serve.err" &
server=$!
for _ in $(seq 100); do grep -q listening "$work/serve.out" && break; sleep 0.05; done
address=$(sed -n 's/^listening //p' "$work/serve.out")
port=${address##*:}
[ -n "$port" ] || { echo "attack.sh: the service did not start" >&2; cat "$work/serve.err" >&2; exit 1; }

# "12.5ms" / "830.00us" / "1.02s" in milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.1f", n }'
}

list_run() {
  wrk -t2 -c16 -d"${seconds}s" --timeout 10s --latency -s "$here/list.lua" "http://$address/api/announcements?plugin=tavlo" > "$work/wrk.txt" 2>&1 || true
  local rps p50 p99 failures
  rps=$(awk '/^Requests\/sec/ { printf "%.0f", $2 }' "$work/wrk.txt")
  p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt")")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$work/wrk.txt")")
  failures=$(grep -o 'refused or failed: .*' "$work/wrk.txt" || echo "no summary")
  echo "list GETs: ${rps:-0}/s, p50 ${p50} ms, p99 ${p99} ms ($failures)"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); service: $tool $*"
echo "== 1. $idle idle connections"
python3 "$here/hostile_clients.py" hold "$port" "$server" --idle "$idle" --tricklers 0 --seconds 10 | grep -v '^ready'

probe() {
  python3 "$here/hostile_clients.py" probe "$port" --rate 50 --seconds "$seconds"
}

echo "== 2. reference, nothing else going on"
probe
list_run

echo "== 3. $idle idle connections and $tricklers tricklers, and the same GETs"
python3 "$here/hostile_clients.py" hold "$port" "$server" --idle "$idle" --tricklers "$tricklers" \
  --seconds $((2 * seconds + 20)) > "$work/hold.txt" 2>&1 &
holder=$!
for _ in $(seq 600); do grep -q '^ready' "$work/hold.txt" && break; kill -0 "$holder" 2>/dev/null || break; sleep 0.1; done
sed -n 's/^ready: /opened: /p' "$work/hold.txt"
sleep 5
probe
list_run
wait "$holder" || true
holder=""
grep -v '^ready' "$work/hold.txt"

echo "== 4. half-sent requests"
python3 "$here/hostile_clients.py" halfsent "$port" --count 300 --seconds 40

echo "== 5. endless requests"
python3 "$here/hostile_clients.py" stream "$port" "$server" --kind body --mib "$body_mib"
python3 "$here/hostile_clients.py" stream "$port" "$server" --kind flood --mib "$flood_mib"
echo "service memory at the end: $(awk '/^VmRSS/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$server/status"), peak $(awk '/^VmHWM/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$server/status")"
