#!/usr/bin/env bash
# A secure fetch against a plain one on 127.0.0.1, in the same run: one
# `lumivo-cli serve` answers both on its one port, `lumivo-cli get` fetches
# SECURE_MIB (1024) MiB of random bytes over the request protocol and over TLS
# 1.3 (the server pinned once beforehand). Timings by hyperfine (RUNS (5) runs
# after a warm-up, medians), peak memory (maximum resident set) by GNU time
# for the client of each and for the server over all of them.
# Targets: secure throughput at least 0.5 times plain; every peak under 64 MiB,
# whatever the file's size. Exit status 1 when one is missed.
#
# Usage: bench/secure_fetch.sh      (SECURE_MIB=64 RUNS=2 for a quick look;
#        LUMIVO_CLI=path/to/lumivo-cli measures that program instead of building one)
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${SECURE_MIB:-1024}
runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
memory_limit_kib=$((64 * 1024))

scripts/deps hyperfine time procps
cli=${LUMIVO_CLI:-}
if [ -z "$cli" ]; then
  cmake --preset bench -B "$build" >/dev/null
  cmake --build "$build" --target lumivo-cli -j 2 >/dev/null
  cli=$PWD/$build/cli/lumivo-cli
fi

base=${BENCH_DIR:-}
if [ -z "$base" ]; then
  base=${TMPDIR:-/tmp}
  if [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $(((mib * 3 + 64) * 1024)) ]; then
    base=/dev/shm
  fi
fi
work=$(mktemp -d "$base/lumivo-secure.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/share" "$work/out" "$work/server" "$work/server-config" "$work/client-config"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/share/big.bin"
echo small >"$work/share/small.txt"

# Each side with a configuration folder (an identity) of its own.
(cd "$work/server" && XDG_CONFIG_HOME=$work/server-config exec /usr/bin/time -f '%M' -o "$work/server.mem" \
  "$cli" serve --folder "$work/share/" --port 0 --bind 127.0.0.1 >"$work/server.out" 2>"$work/server.err") &
time_pid=$!
for _ in $(seq 200); do
  server_pid=$(ps -o pid= --ppid "$time_pid" | tr -d ' ' || true)
  [ -n "$server_pid" ] && break
  sleep 0.05
done
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.err")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "lumivo-cli serve did not listen:" >&2; cat "$work/server.err" >&2; exit 1; }

get() {  # file [option...]
  local file=$1
  shift
  echo "env XDG_CONFIG_HOME=$work/client-config $cli get --host 127.0.0.1 --port $port" \
    "--server-folder $work/share/ --file $file --save-folder $work/out/ $*"
}
$(get small.txt --secure --trust-new) >/dev/null

echo "Timing: $mib MiB plain and secure ($runs runs each)" >&2
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$work/times.csv" \
  -n plain "$(get big.bin)" -n secure "$(get big.bin --secure)" >&2
cmp "$work/share/big.bin" "$work/out/big.bin"

peak() { /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1; cat "$work/peak"; }
plain_kib=$(peak $(get big.bin))
secure_kib=$(peak $(get big.bin --secure))
kill -TERM "$server_pid"
while kill -0 "$server_pid" 2>/dev/null; do sleep 0.05; done
sleep 0.2
server_kib=$(tail -n 1 "$work/server.mem")
server_pid=

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max
field() { awk -F, -v name="$1" -v column="$2" '$1 == name { print $column }' "$work/times.csv"; }
echo "Files in $base." >&2
awk -v m="$mib" -v ps="$(field plain 4)" -v ss="$(field secure 4)" -v pb="$(field plain 7)" -v sb="$(field secure 7)" \
  -v pu="$(field plain 5)" -v su="$(field secure 5)" -v pk="$(field plain 6)" -v sk="$(field secure 6)" \
  -v pc="$plain_kib" -v sc="$secure_kib" -v sv="$server_kib" -v limit="$memory_limit_kib" '
function verdict(ok) { if (!ok) missed = 1; return ok ? "meets target" : "MISSES TARGET" }
BEGIN {
  printf "%-20s %8s %9s %8s %13s\n", "fetch of " m " MiB", "MiB/s", "median s", "best s", "client CPU s"
  printf "%-20s %8.0f %9.3f %8.3f %13.3f\n", "plain", m / ps, ps, pb, pu + pk
  printf "%-20s %8.0f %9.3f %8.3f %13.3f\n", "secure (TLS 1.3)", m / ss, ss, sb, su + sk
  printf "secure / plain = %.2f on the medians, %.2f on the best runs (target >= 0.5: %s)\n", ps / ss, pb / sb,
         verdict(ps / ss >= 0.5)
  printf "peak memory (MiB): plain client %.1f, secure client %.1f, server %.1f (target < 64: %s)\n",
         pc / 1024, sc / 1024, sv / 1024, verdict(pc < limit && sc < limit && sv < limit)
  exit missed
}'
