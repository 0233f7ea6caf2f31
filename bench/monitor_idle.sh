#!/usr/bin/env bash
# What vornhost costs while it watches an idle line, and how fast it reacts
# to a ring: the CPU it uses over a stretch of monitoring (utime + stime, or
# the scheduler's run time where the kernel keeps it), and the delay from
# the ring on the virtual line (vornmodem's transcript) to "First Ring"
# reaching the terminal (tmux's copy of the program's output, time-stamped
# as it arrives). Targets: under 0.5% of one core; under 50 ms.
#
#   bench/monitor_idle.sh [BIN_DIR] [SECONDS] [RINGS]   (default build/bin, 20 seconds, 3 rings)
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$here/build/bin}" && pwd)
seconds=${2:-20}
rings=${3:-3}
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }
for prog in vornhost vornmodem; do
  [ -x "$bin/$prog" ] || { echo "no $prog in $bin" >&2; exit 2; }
done

. "$here/tests/e2e/lib.sh"
e2e_begin monbench
screen_target=bench
cleanup_more() { exec 3>&- 2>/dev/null; }

# The program with its configuration, drive D:, the stand-in for the
# transfer program beside it (never run here).
mkdir -p "$work/bin" "$work/in"
cp "$bin/vornhost" "$work/bin/"
printf '#!/bin/sh\n' >"$work/bin/HSLINK.EXE"
chmod +x "$work/bin/HSLINK.EXE"
printf '%s\r\n' 'PORT 2' 'BAUD  38400' 'PROTOCOLPATH D:\BIN' 'RECEIVEDIR D:\IN' 'USERAMDRIVE N' \
  >"$work/bin/VORNHOST.CFG"

# The line: vornhost on 5550100, the bench's own modem on 5550199.
start_modem --log "$work/modem.log" 5550100="$work/host.tty" 5550199="$work/caller.tty"

host_cmd="exec $(program_env "$work" "$work/host.tty") VORN_SPEAKER=off $work/bin/vornhost"
open_terminal bench "$work" "$host_cmd"
tm set-option -g remain-on-exit on

wait_screen() { wait_for "$1" "\"$1\"" 10; }
wait_screen 'Monitoring line'
sleep 2  # settled: the clock alone changes the screen now
pid=$(tm display-message -p -t bench '#{pane_pid}')

# --- CPU while monitoring
ticks0=$(cpu_ticks "$pid"); ns0=$(cpu_ns "$pid"); t0=$(date +%s.%N)
sleep "$seconds"
ticks1=$(cpu_ticks "$pid"); ns1=$(cpu_ns "$pid"); t1=$(date +%s.%N)
screen_has "$screen_target" 'Monitoring line' || fail "vornhost left monitoring during the idle stretch"
cpu_line=$(awk -v k0="$ticks0" -v k1="$ticks1" -v n0="${ns0:-0}" -v n1="${ns1:-0}" \
    -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" 'BEGIN {
  wall = t1 - t0
  cpu = (n1 > 0) ? (n1 - n0) / 1e9 : (k1 - k0) / hz
  printf "%.1f %.4f %.4f", wall, cpu, 100 * cpu / wall
}')
read -r wall cpu pct <<<"$cpu_line"

# --- Ring to "First Ring": each ring on a freshly started vornhost, so
# it meets the ring in its monitoring state.
cat >"$work/stamp.py" <<'EOF'
# Copies stdin to a file, each chunk headed by the local time of day (in
# seconds since midnight) at which it arrived and its length.
import os, sys, time
out = open(sys.argv[1], "ab", 0)
while True:
    data = os.read(0, 65536)
    if not data:
        break
    now = time.time()
    lt = time.localtime(now)
    since_midnight = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (now % 1)
    out.write(b"%.6f %d\n" % (since_midnight, len(data)) + data)
EOF
cat >"$work/delay.py" <<'EOF'
# The delay from the n-th ring of vornhost's line in the modem transcript to
# the first terminal output after it that writes "First Ring" (its first
# letters: the terminal is only sent the cells that changed).
import re, sys
log, stamped, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
rings = []
for line in open(log, encoding="latin-1"):
    m = re.match(r"(\d+):(\d+):(\d+\.\d+) 5550100 \* ring 1$", line.strip())
    if m:
        rings.append(int(m[1]) * 3600 + int(m[2]) * 60 + float(m[3]))
ring = rings[n - 1]
data = open(stamped, "rb").read()
pos = 0
while pos < len(data):
    head_end = data.index(b"\n", pos)
    at, length = data[pos:head_end].split()
    chunk = data[head_end + 1:head_end + 1 + int(length)]
    pos = head_end + 1 + int(length)
    if float(at) >= ring and b"Firs" in chunk:
        print("%.1f" % ((float(at) - ring) * 1000))
        sys.exit(0)
sys.exit("no First Ring in the terminal output after the ring")
EOF

ended() { ! kill -0 "$1" 2>/dev/null; }
exec 3<>"$work/caller.tty"
delays=()
for n in $(seq "$rings"); do
  if [ "$n" -gt 1 ]; then
    kill -TERM "$pid" 2>/dev/null
    # The port stays locked until the last one has hung up and ended.
    wait_until "vornhost did not end on SIGTERM" 10 ended "$pid"
    tm respawn-pane -k -t bench "$host_cmd"
    wait_screen 'Monitoring line'
    sleep 1
    pid=$(tm display-message -p -t bench '#{pane_pid}')
  fi
  out="$work/terminal.$n"
  : >"$out"
  tm pipe-pane -t bench -o "python3 '$work/stamp.py' '$out'"
  sleep 0.5
  printf 'ATDT5550100\r' >&3
  wait_screen 'First Ring'
  printf 'ATH0\r' >&3  # the caller gives up after the first ring
  sleep 0.3
  tm pipe-pane -t bench
  delays+=("$(python3 "$work/delay.py" "$work/modem.log" "$out" "$n")") || fail "no delay measured"
done

echo "vornhost monitoring an idle line, ${wall} s: CPU ${cpu} s (${pct}% of one core)"
echo "ring to \"First Ring\" on the terminal, ${rings} rings: ${delays[*]} ms"
printf '%s\n' "${delays[@]}" | awk -v pct="$pct" '{ if ($1 > max) max = $1 } END {
  printf "targets: CPU under 0.5%%: %s; ring to First Ring under 50 ms (worst %.1f ms): %s\n",
    (pct < 0.5 ? "met" : "MISSED"), max, (max < 50 ? "met" : "MISSED")
}'
kill -TERM "$pid" 2>/dev/null
sleep 1
