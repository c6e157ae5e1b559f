#!/usr/bin/env bash
# End-to-end fetch speed and memory on 127.0.0.1: `lumivo-cli serve` and
# `lumivo-cli get` moving a file from a folder into a file, side by side in the
# same run with socat moving the same file with 128 KiB buffers (its default
# 8 KiB is about three times slower here, so this is the strong peer).
#
#   plain       PLAIN_MIB (1024) MiB of random bytes: Lumivo against socat
#   encrypted   ENC_MIB (64) MiB through the byte-wise RSA mode, counted in
#               plain bytes per second, against Lumivo's own plain figure
#   first byte  of an encrypted reply for a 256 MiB file against a 1 MiB one
#               (FIRST_RUNS (31) requests each, taking turns, bench/first_byte.py,
#               medians)
#
# Timings by hyperfine (RUNS runs after one warm-up each; ratios from the
# medians, which a shared machine's stray stalls move least), peak memory
# (maximum resident set) by GNU time, for both the client and the server side.
# The files live in /dev/shm when it has room (BENCH_DIR overrides), so that
# the figures are those of the transfer, not of a disk other work shares.
# Targets: plain at least 0.9 times socat; encrypted at least 0.125 times
# Lumivo's plain throughput; the first byte for 256 MiB at most 3 times that
# for 1 MiB; every peak under 64 MiB (the server's covers the 256 MiB requests
# too). Exit status 1 when one is missed.
#
# Usage: bench/fetch_end_to_end.sh      (PLAIN_MIB=64 ENC_MIB=8 RUNS=2 for a quick look)
set -euo pipefail
cd "$(dirname "$0")/.."

plain_mib=${PLAIN_MIB:-1024}
enc_mib=${ENC_MIB:-64}
runs=${RUNS:-5}
enc_runs=${ENC_RUNS:-3}
first_runs=${FIRST_RUNS:-31}
build=${BUILD_DIR:-build-bench}
socat_buffer=131072
memory_limit_kib=$((64 * 1024))

scripts/deps socat hyperfine time procps
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target lumivo-cli -j 2 >/dev/null
cli=$PWD/$build/cli/lumivo-cli

need_kib=$(((plain_mib * 3 + enc_mib * 20 + 260) * 1024))
base=${BENCH_DIR:-}
if [ -z "$base" ]; then
  base=${TMPDIR:-/tmp}
  if [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt "$need_kib" ]; then
    base=/dev/shm
  fi
fi
work=$(mktemp -d "$base/lumivo-e2e.XXXXXX")
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/share" "$work/out" "$work/server"
head -c $((plain_mib * 1024 * 1024)) /dev/urandom >"$work/share/plain.bin"
head -c $((enc_mib * 1024 * 1024)) /dev/urandom >"$work/share/enc.bin"
head -c $((1024 * 1024)) /dev/urandom >"$work/share/first-1.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/share/first-256.bin"

# Starts a server under GNU time; sets server_pid (the server itself) and
# server_mem (where time writes its peak in KiB once the server ends).
start_server() {  # name command...
  local name=$1
  shift
  server_mem=$work/$name.mem
  (cd "$work/server" && exec /usr/bin/time -f '%M' -o "$server_mem" "$@" \
    >"$work/$name.out" 2>"$work/$name.err") &
  local time_pid=$!
  server_pid=
  for _ in $(seq 200); do
    server_pid=$(ps -o pid= --ppid "$time_pid" | tr -d ' ' || true)
    [ -n "$server_pid" ] && break
    sleep 0.05
  done
  [ -n "$server_pid" ] || { echo "$name did not start" >&2; exit 1; }
  server_pids+=("$server_pid")
}

stop_server() {  # pid
  kill -TERM "$1"
  while kill -0 "$1" 2>/dev/null; do sleep 0.05; done
  sleep 0.2  # time writes its figure after the server has ended
}

start_server lumivo "$cli" serve --folder "$work/share/" --port 0 --bind 127.0.0.1
lumivo_server=$server_pid
lumivo_server_mem=$server_mem
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/lumivo.err")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "lumivo-cli serve did not listen:" >&2; cat "$work/lumivo.err" >&2; exit 1; }

socat_port=$((20000 + RANDOM % 20000))
# The listening address first, so that each forked child opens the file anew.
start_server socat socat -b "$socat_buffer" -U TCP-LISTEN:"$socat_port",bind=127.0.0.1,reuseaddr,fork \
  OPEN:"$work/share/plain.bin"
socat_server=$server_pid
socat_server_mem=$server_mem
sleep 0.3

get() {  # file [--encrypt]
  echo "$cli get --host 127.0.0.1 --port $port --server-folder $work/share/ --file $1" \
    "--save-folder $work/out/ ${2:-}"
}
socat_get="socat -b $socat_buffer -u TCP:127.0.0.1:$socat_port CREATE:$work/out/socat.bin"

echo "Timing: $plain_mib MiB plain ($runs runs each), $enc_mib MiB encrypted ($enc_runs runs)" >&2
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$work/plain.csv" \
  -n lumivo "$(get plain.bin)" -n socat "$socat_get" >&2
hyperfine --style basic --warmup 1 --runs "$enc_runs" --export-csv "$work/enc.csv" \
  -n lumivo-encrypted "$(get enc.bin --encrypt)" >&2

echo "Timing: first byte of an encrypted reply, 1 MiB and 256 MiB ($first_runs requests each)" >&2
{ read -r first_small_s; read -r first_large_s; } < <(python3 bench/first_byte.py "$port" "$work/share/" \
  "$first_runs" first-1.bin first-256.bin)

cmp "$work/share/plain.bin" "$work/out/plain.bin"
cmp "$work/share/plain.bin" "$work/out/socat.bin"
cmp "$work/share/enc.bin" "$work/out/enc.bin"

peak() { /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1; cat "$work/peak"; }
lumivo_client_kib=$(peak $(get plain.bin))
socat_client_kib=$(peak $socat_get)
enc_client_kib=$(peak $(get enc.bin --encrypt))

stop_server "$lumivo_server"
stop_server "$socat_server"
lumivo_server_kib=$(tail -n 1 "$lumivo_server_mem")
socat_server_kib=$(tail -n 1 "$socat_server_mem")

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max
field() { awk -F, -v name="$2" -v column="$3" '$1 == name { print $column }' "$1"; }
figures() {  # csv name: median, best, client CPU (user + system)
  echo "$(field "$1" "$2" 4) $(field "$1" "$2" 7) $(awk "BEGIN { print $(field "$1" "$2" 5) + $(field "$1" "$2" 6) }")"
}
read -r lumivo_s lumivo_best lumivo_cpu <<<"$(figures "$work/plain.csv" lumivo)"
read -r socat_s socat_best socat_cpu <<<"$(figures "$work/plain.csv" socat)"
read -r enc_s enc_best enc_cpu <<<"$(figures "$work/enc.csv" lumivo-encrypted)"
echo "Files in $base." >&2

awk -v pm="$plain_mib" -v em="$enc_mib" -v ls="$lumivo_s" -v ss="$socat_s" -v es="$enc_s" \
  -v lb="$lumivo_best" -v sb="$socat_best" -v eb="$enc_best" \
  -v lu="$lumivo_cpu" -v su="$socat_cpu" -v eu="$enc_cpu" \
  -v lc="$lumivo_client_kib" -v sc="$socat_client_kib" -v ec="$enc_client_kib" \
  -v lsv="$lumivo_server_kib" -v ssv="$socat_server_kib" -v limit="$memory_limit_kib" \
  -v f1="$first_small_s" -v f256="$first_large_s" '
function mib(k) { return k / 1024 }
function verdict(ok) { if (!ok) missed = 1; return ok ? "meets target" : "MISSES TARGET" }
BEGIN {
  lt = pm / ls; st = pm / ss; et = em / es
  printf "%-26s %8s %9s %8s %9s %12s\n", "fetch", "MiB/s", "median s", "best s", "best MiB/s", "client CPU s"
  printf "%-26s %8.0f %9.3f %8.3f %9.0f %12.3f\n", "Lumivo plain " pm " MiB", lt, ls, lb, pm / lb, lu
  printf "%-26s %8.0f %9.3f %8.3f %9.0f %12.3f\n", "socat -b 131072 " pm " MiB", st, ss, sb, pm / sb, su
  printf "%-26s %8.0f %9.3f %8.3f %9.0f %12.3f\n", "Lumivo encrypted " em " MiB", et, es, eb, em / eb, eu
  print ""
  printf "best runs: Lumivo / socat = %.2f; encrypted / Lumivo plain = %.2f\n", sb / lb, (em / eb) / (pm / lb)
  print "targets, on the medians:"
  printf "plain: Lumivo / socat            = %.2f  (target >= 0.90: %s)\n", lt / st, verdict(lt / st >= 0.9)
  printf "encrypted / Lumivo plain         = %.3f (target >= 0.125: %s)\n", et / lt, verdict(et / lt >= 0.125)
  printf "first byte, encrypted: 1 MiB %.1f ms, 256 MiB %.1f ms\n", f1 * 1000, f256 * 1000
  printf "first byte 256 MiB / 1 MiB       = %.2f  (target <= 3: %s)\n", f256 / f1, verdict(f256 / f1 <= 3)
  print ""
  printf "peak memory (MiB)   client   server\n"
  printf "Lumivo plain      %8.1f %8s\n", mib(lc), ""
  printf "Lumivo encrypted  %8.1f %8s\n", mib(ec), ""
  printf "Lumivo server     %8s %8.1f  (every fetch and request above)\n", "", mib(lsv)
  printf "socat             %8.1f %8.1f\n", mib(sc), mib(ssv)
  ok = lc < limit && ec < limit && lsv < limit
  printf "Lumivo peaks under 64 MiB: %s\n", verdict(ok)
  exit missed
}'
