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

work=$(mktemp -d)
sock="vorn-bench-$$"
tm() { tmux -L "$sock" "$@"; }
modem_pid=
cleanup() {
  tm kill-server 2>/dev/null
  [ -n "$modem_pid" ] && kill "$modem_pid" 2>/dev/null && wait "$modem_pid" 2>/dev/null
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

# The program in a directory of its own, its configuration beside it, drive D:.
mkdir -p "$work/bin" "$work/in" "$work/out"
cp "$bin/vornhost" "$bin/HSLINK.EXE" "$work/bin/"
echo hello >"$work/out/A.TXT"
printf '%s\r\n' 'PROTOCOLPATH D:\BIN' 'RECEIVEDIR D:\IN' 'SENDFILE D:\OUT\A.TXT' \
  'USERAMDRIVE N' >"$work/bin/VORNHOST.CFG"

# COM2 (the configuration's default port) is a virtual modem on a phone line of its own.
"$bin/vornmodem" 5551000="$work/com2" >"$work/modem.out" 2>&1 &
modem_pid=$!
for _ in $(seq 50); do [ -e "$work/com2" ] && break; sleep 0.1; done
[ -e "$work/com2" ] || { echo "FAIL: the virtual modem did not start: $(cat "$work/modem.out")"; exit 1; }

tm -f /dev/null new-session -d -s bench -x 80 -y 25 -c "$work" \
  "exec env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=screen VORN_DRIVE_D=$work VORN_COM2=$work/com2 $work/bin/vornhost"
tm set-option -g status off
tm resize-window -t bench -x 80 -y 25 2>/dev/null
pid=$(tm display-message -p -t bench '#{pane_pid}')

for _ in $(seq 100); do
  tm capture-pane -p -t bench | grep -q 'Vorn Host v1\.30' && break
  sleep 0.1
done
tm capture-pane -p -t bench | grep -q 'Vorn Host v1\.30' || { echo "vornhost did not draw its screen" >&2; exit 1; }
sleep 2  # the opening animation and the date line

# CPU in clock ticks: fields 14 and 15, counted after the command name.
cpu_ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'; }
# CPU in nanoseconds, where the kernel keeps scheduler statistics.
cpu_ns() { [ -r "/proc/$pid/schedstat" ] && awk '{print $1}' "/proc/$pid/schedstat"; }

out="$work/terminal.out"
: >"$out"
tm pipe-pane -t bench -o "cat >>'$out'"
sleep 0.5
bytes0=$(stat -c %s "$out")
ticks0=$(cpu_ticks)
ns0=$(cpu_ns)
t0=$(date +%s.%N)
sleep "$seconds"
bytes1=$(stat -c %s "$out")
ticks1=$(cpu_ticks)
ns1=$(cpu_ns)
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
