#!/usr/bin/env bash
# The server's performance table on 127.0.0.1, every row a ratio against a peer
# measured in the same run, the two taking turns:
#
#   plain fetch     PLAIN_MIB (1024) MiB: `lumivo-cli serve` + `lumivo-cli get`
#                   against a minimal C pair (bench/peer_server.c: sendfile out;
#                   bench/peer_load.c fetch: 256 KiB reads into a file); RUNS (5)
#                   each, medians. Goal >= 0.95.
#   encrypted       ENC_MIB (64) MiB with `get --encrypt`, plain bytes per second
#                   against Lumivo's plain fetch above. Goal >= 0.08, and
#                   >= 170 MiB/s on a quiet machine.
#   small requests  a 1 KiB file, THREADS (8) client threads in a closed loop
#                   (connect, request, read to the end, close) for RATE_SECONDS (5),
#                   against the minimal C server; ROUNDS (3) turns each, best
#                   round. Goal >= 0.8.
#   idle            IDLE (10000) connections that send nothing from PEERS (250)
#                   addresses 127.0.0.2 on, then PROBES (500) 1 KiB requests; the
#                   connections still held, the probes' p99 (against the C
#                   server's under the same load) and the server's resident
#                   memory. Goal: all held, p99 < 20 ms, < 100 MiB.
#   during          plain 13-byte requests while four 64 MiB encryptions are
#                   read (bench/plain_during_encryptions.py), p99 against the
#                   same requests alone. Goal < 20 ms.
#
# Usage: bench/table.sh     (PLAIN_MIB=256 ENC_MIB=16 RUNS=2 RATE_SECONDS=2 ROUNDS=1 for a quick look)
#        LUMIVO_CLI=path/to/lumivo-cli bench/table.sh   measures that build instead of building one
#        ROWS="small idle" bench/table.sh               only those rows (plain encrypted small idle during)
set -euo pipefail
cd "$(dirname "$0")/.."

plain_mib=${PLAIN_MIB:-1024}
enc_mib=${ENC_MIB:-64}
runs=${RUNS:-5}
threads=${THREADS:-8}
seconds=${RATE_SECONDS:-5}
rounds=${ROUNDS:-3}
idle=${IDLE:-10000}
peers=${PEERS:-250}
probes=${PROBES:-500}
rows=${ROWS:-plain encrypted small idle during}
build=${BUILD_DIR:-build-bench}

scripts/deps python3 procps gcc
cli=${LUMIVO_CLI:-}
if [ -z "$cli" ]; then
  cmake --preset bench -B "$build" >/dev/null
  nice -n 10 cmake --build "$build" --target lumivo-cli -j 2 >/dev/null
  cli=$PWD/$build/cli/lumivo-cli
fi

base=${BENCH_DIR:-}
if [ -z "$base" ]; then
  base=${TMPDIR:-/tmp}
  if [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $(((plain_mib * 2 + enc_mib * 10 + 64) * 1024)) ]; then
    base=/dev/shm
  fi
fi
work=$(mktemp -d "$base/lumivo-table.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/share" "$work/out" "$work/server" "$work/bin"
for program in peer_server peer_load; do
  cc -O2 -pthread -o "$work/bin/$program" "bench/$program.c"
done
peer_server=$work/bin/peer_server
peer_load=$work/bin/peer_load
head -c 1024 /dev/urandom >"$work/share/one-kib.bin"
folder=$work/share/

# Starts a server; sets pid and port.
start_lumivo() {
  (cd "$work/server" && exec "$cli" serve --folder "$folder" --port 0 --bind 127.0.0.1 \
    >/dev/null 2>"$work/lumivo.err") &
  pid=$!
  pids+=("$pid")
  port=
  for _ in $(seq 200); do
    port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/lumivo.err")
    [ -n "$port" ] && return
    sleep 0.05
  done
  echo "lumivo-cli serve did not listen:" >&2
  cat "$work/lumivo.err" >&2
  exit 1
}
start_peer() {
  "$peer_server" "$folder" >"$work/peer.out" &
  pid=$!
  pids+=("$pid")
  port=
  for _ in $(seq 200); do
    port=$(sed -n 's/^port //p' "$work/peer.out")
    [ -n "$port" ] && return
    sleep 0.05
  done
  echo "peer_server did not listen" >&2
  exit 1
}
stop() {  # pid
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# Seconds a command takes.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
has() { [[ " $rows " == *" $1 "* ]]; }

echo "load before: $(uptime)"
if has plain || has encrypted; then
  head -c $((plain_mib * 1024 * 1024)) /dev/urandom >"$work/share/plain.bin"
  head -c $((enc_mib * 1024 * 1024)) /dev/urandom >"$work/share/enc.bin"
  start_lumivo
  lumivo_pid=$pid lumivo_port=$port
  start_peer
  peer_pid=$pid peer_port=$port
  get() {  # file [--encrypt]
    "$cli" get --host 127.0.0.1 --port "$lumivo_port" --server-folder "$folder" --file "$1" \
      --save-folder "$work/out/" ${2:-}
  }
  : >"$work/plain.s" >"$work/peer.s" >"$work/enc.s"
  get plain.bin >/dev/null 2>&1  # warm-up: the page cache, the programs
  for _ in $(seq "$runs"); do
    timed get plain.bin >>"$work/plain.s" 2>/dev/null
    timed "$peer_load" fetch "$peer_port" "$folder" "$work/share/plain.bin" "$work/out/peer.bin" >>"$work/peer.s"
    if has encrypted; then
      timed get enc.bin --encrypt >>"$work/enc.s" 2>/dev/null
    fi
  done
  cmp "$work/share/plain.bin" "$work/out/plain.bin"
  cmp "$work/share/plain.bin" "$work/out/peer.bin"
  plain_s=$(median <"$work/plain.s")
  peer_s=$(median <"$work/peer.s")
  awk -v m="$plain_mib" -v l="$plain_s" -v p="$peer_s" 'BEGIN {
    printf "plain %d MiB        Lumivo %6.0f MiB/s, C pair %6.0f MiB/s: %.2f of the C pair (goal >= 0.95)\n",
      m, m / l, m / p, p / l }'
  if has encrypted; then
    cmp "$work/share/enc.bin" "$work/out/enc.bin"
    enc_s=$(median <"$work/enc.s")
    awk -v m="$plain_mib" -v l="$plain_s" -v em="$enc_mib" -v e="$enc_s" 'BEGIN {
      printf "encrypted %d MiB     %6.1f MiB/s of plain bytes: %.3f of Lumivo plain (goal >= 0.08, >= 170 MiB/s)\n",
        em, em / e, (em / e) / (m / l) }'
  fi
  stop "$lumivo_pid"
  stop "$peer_pid"
  rm -f "$work/share/plain.bin" "$work/out/"*
fi

if has small; then
  best_lumivo=0 best_peer=0
  for _ in $(seq "$rounds"); do
    start_lumivo
    rate=$("$peer_load" rate "$port" "$folder" "$work/share/one-kib.bin" 1024 "$seconds" "$threads" | awk '{ print $2 }')
    stop "$pid"
    ((rate > best_lumivo)) && best_lumivo=$rate
    start_peer
    rate=$("$peer_load" rate "$port" "$folder" "$work/share/one-kib.bin" 1024 "$seconds" "$threads" | awk '{ print $2 }')
    stop "$pid"
    ((rate > best_peer)) && best_peer=$rate
  done
  awk -v l="$best_lumivo" -v p="$best_peer" -v t="$threads" 'BEGIN {
    printf "small requests      Lumivo %6d/s, C server %6d/s (1 KiB, %d threads): %.2f (goal >= 0.8)\n", l, p, t, l / p }'
fi

if has idle; then
  for server in lumivo peer; do
    "start_$server"
    sleep 0.2
    "$peer_load" idle "$port" "$idle" "$peers" "$folder" "$work/share/one-kib.bin" 1024 "$probes" "$pid" \
      >"$work/idle.$server" || true  # probes that failed are counted in its output
    stop "$pid"
  done
  for server in lumivo peer; do
    echo "idle $idle from $peers addresses, $server: $(tr '\n' ';' <"$work/idle.$server")"
  done
  p99() { sed -n 's/.*p99 \([0-9.]*\).*/\1/p' "$1"; }
  awk -v l="$(p99 "$work/idle.lumivo")" -v p="$(p99 "$work/idle.peer")" 'BEGIN {
    printf "idle p99            Lumivo %.2f ms, C server %.2f ms: %.1f x (goal < 20 ms, all held, < 100 MiB)\n", l, p, l / p }'
fi

if has during; then
  echo "during encryptions (bench/plain_during_encryptions.py, 13-byte requests; goal p99 < 20 ms):"
  python3 bench/plain_during_encryptions.py --cli "$cli" --probes "$probes" | sed 's/^/  /'
fi
echo "load after: $(uptime)"
