#!/usr/bin/env bash
# Server figures on 127.0.0.1, `lumivo-cli serve` side by side in the same run
# with a peer (bench/serve_peer.py: a minimal asyncio server of the same plain
# protocol, without encryption, containment check or log):
#
#   rate    requests per second for a 1 KiB file, CLIENTS (4) client threads
#           each making one request after another for RUN_SECONDS (5) s; best of
#           ROUNDS (3) rounds, the two servers taking turns
#   memory  resident set (VmRSS) of each server idle, and with IDLE (1000)
#           connections open that send nothing
#
# With BEFORE=path/to/an/older/lumivo-cli, that build serves too, taking its
# turn in every round, and the rates of both are printed with their ratio.
#
# Usage: bench/serve_bench.sh     (RUN_SECONDS=2 ROUNDS=1 for a quick look)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${RUN_SECONDS:-5}
rounds=${ROUNDS:-3}
clients=${CLIENTS:-4}
idle=${IDLE:-1000}
build=${BUILD_DIR:-build-bench}

scripts/deps python3
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target lumivo-cli serve_load -j 2 >/dev/null
cli=$PWD/$build/cli/lumivo-cli
load=$PWD/$build/bench/serve_load
peer=$PWD/bench/serve_peer.py
ulimit -n 8192 2>/dev/null || true

work=$(mktemp -d "${TMPDIR:-/tmp}/lumivo-serve-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/share" "$work/server"
head -c 1024 /dev/urandom >"$work/share/one-kib.bin"

start() {  # name command... ; sets pid and port
  local name=$1
  shift
  (cd "$work/server" && exec "$@" >/dev/null 2>"$work/$name.err") &
  pid=$!
  pids+=("$pid")
  port=
  for _ in $(seq 500); do
    # The error file may not exist yet: the program is still starting.
    port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/$name.err" 2>/dev/null || true)
    [ -n "$port" ] && return
    sleep 0.01
  done
  echo "$name did not start:" >&2
  cat "$work/$name.err" >&2
  exit 1
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

start lumivo "$cli" serve --folder "$work/share" --port 0 --bind 127.0.0.1
lumivo_pid=$pid lumivo_port=$port
start peer python3 "$peer" "$work/share"
peer_pid=$pid peer_port=$port

if [ -n "${BEFORE:-}" ]; then
  start before "$BEFORE" serve --folder "$work/share" --port 0 --bind 127.0.0.1
  before_port=$port
fi

best_lumivo=0 best_peer=0 best_before=0
for round in $(seq "$rounds"); do
  r=$("$load" rate "$lumivo_port" "$work/share" "$work/share/one-kib.bin" 1024 "$seconds" "$clients" | awk '{print $2}')
  [ "$r" -gt "$best_lumivo" ] && best_lumivo=$r
  r=$("$load" rate "$peer_port" "$work/share" "$work/share/one-kib.bin" 1024 "$seconds" "$clients" | awk '{print $2}')
  [ "$r" -gt "$best_peer" ] && best_peer=$r
  if [ -n "${BEFORE:-}" ]; then
    r=$("$load" rate "$before_port" "$work/share" "$work/share/one-kib.bin" 1024 "$seconds" "$clients" | awk '{print $2}')
    [ "$r" -gt "$best_before" ] && best_before=$r
  fi
done

hold() {  # pid port name
  local idle_rss held_rss
  idle_rss=$(rss_kib "$1")
  exec 7> >("$load" hold "$2" "$idle" >"$work/$3.hold")
  for _ in $(seq 3000); do
    grep -q holding "$work/$3.hold" 2>/dev/null && break
    sleep 0.01
  done
  sleep 0.5
  held_rss=$(rss_kib "$1")
  exec 7>&-
  echo "$idle_rss $held_rss"
}
read -r lumivo_idle lumivo_held < <(hold "$lumivo_pid" "$lumivo_port" lumivo)
sleep 0.5
read -r peer_idle peer_held < <(hold "$peer_pid" "$peer_port" peer)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
per_conn() { awk -v a="$1" -v b="$2" -v n="$idle" 'BEGIN {printf "%.1f", (b - a) / n}'; }
printf '%-34s %12s %12s %8s\n' "" "lumivo-cli" "peer" "ratio"
printf '%-34s %12s %12s %8s\n' "requests/s, 1 KiB file" "$best_lumivo" "$best_peer" "$(ratio "$best_lumivo" "$best_peer")"
printf '%-34s %12s %12s %8s\n' "RSS idle (KiB)" "$lumivo_idle" "$peer_idle" "$(ratio "$lumivo_idle" "$peer_idle")"
printf '%-34s %12s %12s %8s\n' "RSS with $idle idle connections (KiB)" "$lumivo_held" "$peer_held" "$(ratio "$lumivo_held" "$peer_held")"
printf '%-34s %12s %12s %8s\n' "KiB per idle connection" "$(per_conn "$lumivo_idle" "$lumivo_held")" \
  "$(per_conn "$peer_idle" "$peer_held")" \
  "$(ratio "$(per_conn "$lumivo_idle" "$lumivo_held")" "$(per_conn "$peer_idle" "$peer_held")")"
if [ -n "${BEFORE:-}" ]; then
  printf '%-34s %12s %12s %8s\n' "requests/s, this build and BEFORE" "$best_lumivo" "$best_before" \
    "$(ratio "$best_lumivo" "$best_before")"
  printf '%-34s %12s %12s\n' "each against the peer" "$(ratio "$best_lumivo" "$best_peer")" \
    "$(ratio "$best_before" "$best_peer")"
fi
