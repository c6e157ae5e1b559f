#!/usr/bin/env bash
# Load on 127.0.0.1: `lumivo-cli serve` under many clients at once. Every phase
# starts a server of its own (so each peak memory belongs to one phase), runs
# a bounded number of clients, each under a time limit, and stops by itself.
#
#   plain      PLAIN_CLIENTS (200) `lumivo-cli get` at once, each fetching its
#              own PLAIN_MIB (8) MiB file of random bytes; every copy compared
#              byte for byte with its source. Aggregate throughput (all bytes /
#              wall time) against one fetch of such a file alone, the fastest
#              of SINGLE_RUNS (5), measured on the same server in the same run.
#   encrypted  ENC_CLIENTS (50) `lumivo-cli get --encrypt` at once, each with a
#              key of its own (LUMIVO_RSA_P/Q/E) and a file of its own of
#              ENC_KIB (1024) KiB; every copy compared byte for byte.
#   idle       IDLE (2000) connections that send nothing, spread over PEERS
#              (50) peer addresses 127.0.0.2 on (the server takes at most 64
#              from one address), held open while a 1 KiB file is fetched
#              PROBES (200) times in a row; its latency (p50, p99, max) against
#              the same probes with no idle connection, and the server's
#              resident memory with the connections open.
#
# The plain and encrypted phases come from 127.0.0.1 alone, so their servers
# take that many connections per peer (--max-per-peer).
#
# Targets: nothing lost or mixed; aggregate plain throughput at least 0.8 times
# a single fetch's; the 1 KiB request under 100 ms at the 99th percentile with
# the idle connections open; server memory under 200 MiB. Exit status 1 when
# one is missed. Takes a few minutes and about 3.5 GB of scratch space (in
# /dev/shm when it has room).
#
# Usage: bench/load.sh          (PLAIN_CLIENTS=20 ENC_CLIENTS=5 IDLE=200 for a quick look)
set -euo pipefail
cd "$(dirname "$0")/.."

plain_clients=${PLAIN_CLIENTS:-200}
plain_mib=${PLAIN_MIB:-8}
single_runs=${SINGLE_RUNS:-5}
enc_clients=${ENC_CLIENTS:-50}
enc_kib=${ENC_KIB:-1024}
idle=${IDLE:-2000}
idle_peer_count=${PEERS:-50}
probes=${PROBES:-200}
client_limit=${CLIENT_SECONDS:-120}  # no single client may run longer
build=${BUILD_DIR:-build-bench}

scripts/deps python3 procps
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target lumivo-cli -j 2 >/dev/null
cli=$PWD/$build/cli/lumivo-cli
peers="/usr/bin/python3 $PWD/bench/load_peers.py"

# Every connection is a descriptor on both sides: the server, the idle holder
# and the clients all inherit this limit.
needed=$((idle + plain_clients + 256))
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$needed" ]; then
  ulimit -Hn "$needed"
fi
ulimit -Sn "$(ulimit -Hn)"

scratch=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ] &&
  [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((5 * 1024 * 1024)) ]; then
  scratch=/dev/shm
fi
work=$(mktemp -d "$scratch/lumivo-load.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
share=$work/share
mkdir -p "$share" "$work/out" "$work/logs" "$work/server"

now_ns() { date +%s%N; }

# SYNs this machine dropped because a listen queue was full: each costs its
# client a resend a second or more later.
listen_overflows() {
  awk '$1 == "TcpExt:" { if (!n) { for (i = 2; i <= NF; i++) if ($i == "ListenOverflows") c = i; n = 1 } else print $c }' \
    /proc/net/netstat
}

# Starts `lumivo-cli serve` on a free port in $work/server (where encrypted
# requests leave their scratch file); sets server_pid and port. Arguments after
# the name go to the server.
start_server() {
  local name=$1
  shift
  (cd "$work/server" && exec "$cli" serve --folder "$share/" --port 0 --bind 127.0.0.1 "$@" \
    >"$work/server/$name.log" 2>"$work/server/$name.err" </dev/null) &
  server_pid=$!
  port=
  for _ in $(seq 200); do
    # The file appears once the server's shell has started.
    port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server/$name.err" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "lumivo-cli serve did not listen:" >&2; cat "$work/server/$name.err" >&2; exit 1; }
}

# Reads the server's peak resident memory (KiB), then stops it.
stop_server() {
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "lumivo-cli serve ended during the phase:" >&2
    tail -n 5 "$work"/server/*.err >&2
    exit 1
  fi
  server_peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$server_pid/status")
  kill -TERM "$server_pid"
  wait "$server_pid" || true
  server_pid=
}

# One fetch in the background; its exit status lands in logs/NAME.rc and its
# process id in `clients` (a plain `wait` would wait for the server too).
clients=()
get() {  # name file [--encrypt]
  local name=$1 file=$2
  shift 2
  (
    set +e
    timeout "$client_limit" "$cli" get --host 127.0.0.1 --port "$port" --server-folder "$share/" \
      --file "$file" --save-folder "$work/out/" "$@" >"$work/logs/$name.out" 2>&1 </dev/null
    echo $? >"$work/logs/$name.rc"
  ) &
  clients+=($!)
}

wait_clients() {
  wait "${clients[@]}"
  clients=()
}

# Counts the fetches of a phase that did not end in "Success" with a copy equal
# to their source, and removes the copies.
check() {  # prefix count
  local bad=0 i
  for ((i = 0; i < $2; i++)); do
    local name=$1-$i
    if [ "$(cat "$work/logs/$name.rc" 2>/dev/null)" != 0 ] ||
      [ "$(tail -n 1 "$work/logs/$name.out")" != Success ] ||
      ! cmp -s "$share/$name.bin" "$work/out/$name.bin"; then
      bad=$((bad + 1))
      [ "$bad" -le 3 ] && { echo "-- $name:" >&2; tail -n 3 "$work/logs/$name.out" >&2; }
    fi
  done
  rm -f "$work/out/$1"-*
  echo "$bad"
}

# The machine is shared: its load tells how far apart two runs may lie.
load_before=$(cut -d ' ' -f 1 /proc/loadavg)
echo "Making files: $plain_clients x $plain_mib MiB, $enc_clients x $enc_kib KiB, 1 KiB" >&2
for ((i = 0; i < plain_clients; i++)); do
  head -c $((plain_mib * 1024 * 1024)) /dev/urandom >"$share/plain-$i.bin"
done
for ((i = 0; i < enc_clients; i++)); do
  head -c $((enc_kib * 1024)) /dev/urandom >"$share/enc-$i.bin"
done
head -c 1024 /dev/urandom >"$share/small.bin"

# --- plain: one alone, then all at once --------------------------------------
echo "Plain: $single_runs single fetches, then $plain_clients at once" >&2
start_server plain --max-per-peer "$((plain_clients + 1))"
single=()
for ((r = 0; r < single_runs; r++)); do
  t0=$(now_ns)
  get single-$r plain-0.bin
  wait_clients
  single+=($(($(now_ns) - t0)))
  cmp -s "$share/plain-0.bin" "$work/out/plain-0.bin" || { echo "single fetch not byte-exact" >&2; exit 1; }
  rm -f "$work/out/plain-0.bin"
done
# The fastest of the single runs: the strongest peer, and the one least moved
# by other work on the machine.
single_ns=$(printf '%s\n' "${single[@]}" | sort -n | head -n 1)
overflows0=$(listen_overflows)
t0=$(now_ns)
for ((i = 0; i < plain_clients; i++)); do
  get "plain-$i" "plain-$i.bin"
done
wait_clients
plain_ns=$(($(now_ns) - t0))
plain_overflows=$(($(listen_overflows) - overflows0))
plain_bad=$(check plain "$plain_clients")
stop_server
plain_server_kib=$server_peak_kib

# --- encrypted: every client with a key of its own ---------------------------
echo "Encrypted: $enc_clients at once, each with its own key" >&2
start_server encrypted --max-per-peer "$((enc_clients + 1))"
mapfile -t key_lines < <($peers keys "$enc_clients")
overflows0=$(listen_overflows)
t0=$(now_ns)
for ((i = 0; i < enc_clients; i++)); do
  read -r p q e <<<"${key_lines[$i]}"
  LUMIVO_RSA_P=$p LUMIVO_RSA_Q=$q LUMIVO_RSA_E=$e get "enc-$i" "enc-$i.bin" --encrypt
done
wait_clients
enc_ns=$(($(now_ns) - t0))
enc_overflows=$(($(listen_overflows) - overflows0))
enc_bad=$(check enc "$enc_clients")
stop_server
enc_server_kib=$server_peak_kib

# --- idle connections and a small request ------------------------------------
echo "Idle: $idle connections from $idle_peer_count peers held open, $probes probes of 1 KiB before and during" >&2
start_server idle
$peers probe --port "$port" --folder "$share/" --file small.bin --expect "$share/small.bin" \
  --probes "$probes" --idle "$idle" --peers "$idle_peer_count" --server-pid "$server_pid" --timeout 90 >"$work/probe.txt"
stop_server
idle_server_kib=$server_peak_kib
# shellcheck disable=SC1091
. "$work/probe.txt"

echo "load average $load_before at the start, $(cut -d ' ' -f 1 /proc/loadavg) at the end ($(nproc) cores)"
awk -v pc="$plain_clients" -v pm="$plain_mib" -v sns="$single_ns" -v pns="$plain_ns" -v pbad="$plain_bad" -v pov="$plain_overflows" \
  -v psv="$plain_server_kib" -v ec="$enc_clients" -v ek="$enc_kib" -v ens="$enc_ns" -v ebad="$enc_bad" -v eov="$enc_overflows" \
  -v esv="$enc_server_kib" -v idle="$idle_connections" -v ipeers="$idle_peers" -v still="$idle_still_open" \
  -v held="$idle_held_by_server" -v opened="$idle_open_ms" -v probes="$probes" \
  -v a50="$alone_p50_ms" -v a99="$alone_p99_ms" -v amax="$alone_max_ms" \
  -v b50="$busy_p50_ms" -v b99="$busy_p99_ms" -v bmax="$busy_max_ms" \
  -v irss="$server_rss_idle_kib" -v isv="$idle_server_kib" '
function verdict(ok) { if (!ok) missed = 1; return ok ? "meets target" : "MISSES TARGET" }
BEGIN {
  single = pm / (sns / 1e9); aggregate = pc * pm / (pns / 1e9)
  printf "plain      %d x %d MiB at once: %d byte-exact, %d not (%s)\n", pc, pm, pc - pbad, pbad, verdict(pbad == 0)
  printf "           one fetch alone  %8.1f MiB/s  (fastest of its runs, %.3f s)\n", single, sns / 1e9
  printf "           aggregate        %8.1f MiB/s  (%.3f s for all)\n", aggregate, pns / 1e9
  printf "           aggregate / single = %.2f  (target >= 0.80: %s)\n", aggregate / single, verdict(aggregate / single >= 0.8)
  printf "           server peak %.1f MiB; SYNs dropped at the full listen queue: %d\n", psv / 1024, pov
  printf "encrypted  %d x %d KiB at once, %d keys: %d byte-exact, %d not (%s); %.3f s for all\n", ec, ek, ec, ec - ebad, ebad, verdict(ebad == 0), ens / 1e9
  printf "           server peak %.1f MiB; SYNs dropped at the full listen queue: %d\n", esv / 1024, eov
  printf "idle       %d connections from %d peers opened in %d ms, %d still open, %d held by the server (%s)\n", idle, ipeers, opened, still, held, verdict(still == idle && held >= idle)
  printf "           1 KiB request, %d probes   p50       p99       max (ms)\n", probes
  printf "           no idle connection    %8.2f  %8.2f  %8.2f\n", a50, a99, amax
  printf "           %d idle open       %8.2f  %8.2f  %8.2f\n", idle, b50, b99, bmax
  printf "           p99 with them open under 100 ms: %s; against none: %.2f x\n", verdict(b99 < 100), b99 / a99
  printf "           server memory with them open %.1f MiB, peak %.1f MiB (target < 200 MiB: %s)\n", irss / 1024, isv / 1024, verdict(isv < 200 * 1024)
  exit missed
}'
