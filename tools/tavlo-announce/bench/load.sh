#!/usr/bin/env bash
# Load test of tavlo-announce with wrk on loopback, against its own SQLite store and against
# PostgreSQL (TAVLO_TEST_POSTGRES_URL, or a throwaway server from scripts/pg-test-server.sh).
#
#   bash tools/tavlo-announce/bench/load.sh build/tavlo-announce
#
# For each store: list GETs, then analytics POSTs, then analytics POSTs to two instances on
# the same database of which one is killed with SIGKILL halfway. After each run the stored
# counts must equal the reports answered with success, exactly (after the kill: at least
# those, and at most the 8 that were in flight to the killed instance more); a mismatch
# fails the script. The
# throughput targets (list >= 10000/s; analytics >= 5000/s with p99 < 20 ms) are reported,
# not enforced: the figures depend on what else the machine is doing.
# BENCH_SECONDS (default 10), BENCH_CONNECTIONS (default 16), BENCH_STORES (default
# "sqlite postgres postgres-async"; the last is PostgreSQL with synchronous_commit off).
set -euo pipefail

tool=$(realpath "${1:?usage: load.sh PATH_TO_TAVLO_ANNOUNCE}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-16}
stores=${BENCH_STORES:-sqlite postgres postgres-async}

command -v wrk >/dev/null || { echo "load.sh: wrk is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/tavlo-announce-bench.XXXXXX)
server=""
second=""
pg_dir=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ -n "$second" ]; then kill "$second" 2>/dev/null || true; wait "$second" 2>/dev/null || true; fi
  if [ -n "$pg_dir" ]; then bash "$root/scripts/pg-test-server.sh" stop "$pg_dir"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# "12.5ms" / "830.00us" / "1.02s" in milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.2f", n }'
}

shown_of() {
  "$tool" stats --db "$1" --json | /usr/bin/python3 -c 'import json, sys; print(sum(r["shown"] + r["clicked"] + r["dismissed"] for r in json.load(sys.stdin)))'
}

status=0
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); wrk -t2 -c$connections, ${seconds} s per run"
printf '%-15s %-10s %10s %9s %9s %9s %s\n' store request "req/s" "p50 ms" "p99 ms" target counts

for store in $stores; do
  if [ "$store" = sqlite ]; then
    db="$work/bench.db"
  else
    if [ -z "${TAVLO_TEST_POSTGRES_URL:-}" ]; then
      eval "$(bash "$root/scripts/pg-test-server.sh" start)"
      pg_dir=$TAVLO_PG_DIR
    fi
    schema="bench_$$"
    /usr/bin/psql -q "$TAVLO_TEST_POSTGRES_URL" -c "DROP SCHEMA IF EXISTS $schema CASCADE; CREATE SCHEMA $schema" >/dev/null 2>&1
    db="$TAVLO_TEST_POSTGRES_URL?options=-csearch_path%3D$schema"
    if [ "$store" = postgres-async ]; then db="$db%20-csynchronous_commit%3Doff"; fi
  fi

  "$tool" add --db "$db" --id bench --title "Bench" --message "A message" --link-text "More" \
    --link-url https://tavlo.example/bench --plugin tavlo --start 2020-01-01 >/dev/null
  for i in 1 2 3 4; do
    "$tool" add --db "$db" --id "other$i" --title "Other $i" --message "M" --link-text "More" \
      --link-url "https://tavlo.example/$i" --plugin tavlo --start "2020-01-0$((i + 1))" >/dev/null
  done

  start_instance() { # $1: output file; prints the origin once it listens
    for _ in $(seq 100); do grep -q listening "$1" && break; sleep 0.05; done
    echo "http://$(sed -n 's/^listening //p' "$1")"
  }

  "$tool" serve --db "$db" --port 0 > "$work/serve.out" 2> "$work/serve.err" &
  server=$!
  origin=$(start_instance "$work/serve.out")

  before=$(shown_of "$db")
  wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$here/list.lua" "$origin/api/announcements?plugin=tavlo" > "$work/list.txt"
  after=$(shown_of "$db")
  rps=$(awk '/^Requests\/sec/ { printf "%.0f", $2 }' "$work/list.txt")
  p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$work/list.txt")")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$work/list.txt")")
  target=$(awk -v r="$rps" 'BEGIN { print (r >= 10000 ? "met" : "missed") }')
  counts="unchanged"
  if [ "$before" != "$after" ] || ! grep -q "refused or failed: 0, socket errors: 0" "$work/list.txt"; then
    counts="MISMATCH ($before -> $after; $(grep 'refused or failed' "$work/list.txt"))"; status=1
  fi
  printf '%-15s %-10s %10s %9s %9s %9s %s\n' "$store" list "$rps" "$p50" "$p99" "$target" "$counts"

  wrk -t2 -c"$connections" -d"$((seconds + 1))s" --latency -s "$here/analytics.lua" "$origin" -- "$seconds" > "$work/analytics.txt"
  stored=$(shown_of "$db")
  answered=$(awk -F': ' '/^reports answered with success/ { print $2 }' "$work/analytics.txt")
  rps=$(awk -v a="$answered" -v s="$seconds" 'BEGIN { printf "%.0f", a / s }')
  p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$work/analytics.txt")")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$work/analytics.txt")")
  target=$(awk -v r="$rps" -v p="$p99" 'BEGIN { print (r >= 5000 && p < 20 ? "met" : "missed") }')
  counts="stored $stored = answered $answered"
  if [ "$stored" != "$answered" ] || ! grep -q "refused or failed: 0, socket errors: 0" "$work/analytics.txt"; then
    counts="MISMATCH: stored $stored, answered $answered; $(grep 'refused or failed' "$work/analytics.txt")"; status=1
  fi
  printf '%-15s %-10s %10s %9s %9s %9s %s\n' "$store" analytics "$rps" "$p50" "$p99" "$target" "$counts"

  # Two instances, 8 connections each; the second is killed halfway through.
  "$tool" serve --db "$db" --port 0 > "$work/second.out" 2> "$work/second.err" &
  second=$!
  origin2=$(start_instance "$work/second.out")
  wrk -t1 -c8 -d"$((seconds + 1))s" -s "$here/analytics.lua" "$origin" -- "$seconds" > "$work/kill1.txt" &
  first_wrk=$!
  wrk -t1 -c8 -d"$((seconds + 1))s" -s "$here/analytics.lua" "$origin2" -- "$seconds" > "$work/kill2.txt" &
  second_wrk=$!
  sleep $((seconds / 2))
  kill -9 "$second"; wait "$second" 2>/dev/null || true; second=""
  wait "$first_wrk" "$second_wrk" || true
  answered=$(cat "$work/kill1.txt" "$work/kill2.txt" | awk -F': ' '/^reports answered with success/ { n += $2 } END { print n + 0 }')
  now_stored=$(shown_of "$db")
  added=$((now_stored - stored))
  rps=$(awk -v a="$answered" -v s="$seconds" 'BEGIN { printf "%.0f", a / s }')
  counts="stored $added >= answered $answered, $((added - answered)) in flight at the kill"
  if [ "$added" -lt "$answered" ] || [ $((added - answered)) -gt 8 ] || ! grep -q "refused or failed: 0, socket errors: 0" "$work/kill1.txt"; then
    counts="MISMATCH: stored $added, answered $answered; $(grep 'refused or failed' "$work/kill1.txt")"; status=1
  fi
  printf '%-15s %-10s %10s %9s %9s %9s %s\n' "$store" "kill -9" "$rps" - - - "$counts"

  kill "$server"; wait "$server" 2>/dev/null || true; server=""
  if [ "$store" != sqlite ]; then
    /usr/bin/psql -q "$TAVLO_TEST_POSTGRES_URL" -c "DROP SCHEMA $schema CASCADE" >/dev/null 2>&1 || true
  fi
done

exit $status
