#!/usr/bin/env bash
# What vornhost costs while it sits at its status screen: the CPU it uses
# (utime + stime from /proc/<pid>/stat) and the bytes it writes to the
# terminal, over a stretch of idle time after the first screen is drawn.
# Targets: under 1% of one core, under 100 bytes a second.
#
#   bench/screen_idle.sh [BIN_DIR] [SECONDS]    (default build/bin, 10 seconds)
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$here/build/bin}" && pwd)
seconds=${2:-10}
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 2; }
[ -x "$bin/vornhost" ] || { echo "no vornhost in $bin" >&2; exit 2; }

. "$here/tests/e2e/lib.sh"
e2e_begin bench
screen_target=bench

host_tree "$work"
# COM2 (the configuration's default port) is a virtual modem on a phone line of its own.
start_modem 5551000="$work/com2"

open_terminal bench "$work" "exec $(program_env "$work" "$work/com2") $work/bin/vornhost"
pid=$(tm display-message -p -t bench '#{pane_pid}')

wait_for 'Vorn Host v1\.30' "vornhost's screen" 10
sleep 2  # the opening animation and the date line

out="$work/terminal.out"
: >"$out"
tm pipe-pane -t bench -o "cat >>'$out'"
sleep 0.5
bytes0=$(stat -c %s "$out")
ticks0=$(cpu_ticks "$pid")
ns0=$(cpu_ns "$pid")
t0=$(date +%s.%N)
sleep "$seconds"
bytes1=$(stat -c %s "$out")
ticks1=$(cpu_ticks "$pid")
ns1=$(cpu_ns "$pid")
t1=$(date +%s.%N)
tm pipe-pane -t bench

hz=$(getconf CLK_TCK)
awk -v b0="$bytes0" -v b1="$bytes1" -v k0="$ticks0" -v k1="$ticks1" -v n0="${ns0:-0}" \
    -v n1="${ns1:-0}" -v t0="$t0" -v t1="$t1" -v hz="$hz" 'BEGIN {
  wall = t1 - t0
  cpu = (n1 > 0) ? (n1 - n0) / 1e9 : (k1 - k0) / hz
  pct = 100 * cpu / wall
  bps = (b1 - b0) / wall
  printf "idle status screen, %.1f s: CPU %.3f s (%.3f%% of one core; /proc stat ticks %d), %d bytes to the terminal (%.1f bytes/s)\n", wall, cpu, pct, k1 - k0, b1 - b0, bps
  printf "targets: CPU under 1%%: %s; under 100 bytes/s: %s\n", (pct < 1 ? "met" : "MISSED"), (bps < 100 ? "met" : "MISSED")
}'

tm send-keys -t bench Escape
for _ in $(seq 100); do
  tm has-session -t bench 2>/dev/null || break
  sleep 0.1
done
