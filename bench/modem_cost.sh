#!/usr/bin/env bash
# What the virtual line itself costs: CPU of vornmodem per line in a call,
# its wake-ups a second, and vornlink's CPU per session beside it.
#
#   bench/modem_cost.sh [BIN_DIR] [BYTES]
#
# Runs, one after another, vornlink both ways at once (BYTES each way,
# default 1 MiB) at SPEED bps (default 115200):
#   local   one vornmodem, two modems, one call
#   tcp1    two vornmodems (--listen / --route on loopback), one call
#   tcp6    the same two vornmodems, six calls at once
# (SECRET=1: the TCP lines are private, --secret.) RUNS picks a subset.
# Prints, per run: seconds, each vornmodem's CPU (user+system, from
# /proc/PID/stat) and its percent of a core per line, its wake-ups a second
# (ppoll calls, strace -c -f -p over STRACE_S seconds, default 10, from 20 s
# into the call), vornlink's CPU per session, and whether the files arrived.
# PORT (default 48610) and PORT+1 are the listener's TCP ports. KEEP=1 keeps
# the work directory (the strace summaries, the logs) and names it.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../build/bin}
BIN=$(cd "$BIN" && pwd)
BYTES=${2:-1048576}
SPEED=${SPEED:-115200}
PORT=${PORT:-48610}
STRACE_S=${STRACE_S:-10}
RUNS=${RUNS:-local tcp1 tcp6}
[ -x "$BIN/vornlink" ] && [ -x "$BIN/vornmodem" ] || { echo "no vornlink/vornmodem in $BIN" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time (apt-get install time)" >&2; exit 2; }
HZ=$(getconf CLK_TCK)
WORK=$(mktemp -d /tmp/modemcost.XXXXXX)
if [ "${KEEP:-0}" = 1 ]; then
  trap 'kill $(jobs -p) 2>/dev/null; echo "kept $WORK"' EXIT
else
  trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$WORK"' EXIT
fi
SECRET_OPT=()
if [ "${SECRET:-0}" = 1 ]; then
  echo "bench secret of the modem cost run" >"$WORK/secret"
  chmod 600 "$WORK/secret"
  SECRET_OPT=(--secret "$WORK/secret")
fi

cpu_of() {  # pid: user+system seconds so far
  awk -v hz="$HZ" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"
}

wakeups_of() {  # pid out: ppoll calls a second over STRACE_S seconds
  timeout -s INT "$STRACE_S" strace -c -f -p "$1" -o "$2.strace" 2>/dev/null
  awk -v s="$STRACE_S" '$NF=="ppoll"{ printf "%.0f", $4 / s; found=1 } END { if (!found) printf "?" }' "$2.strace"
}

wait_links() {  # paths...
  for _ in $(seq 100); do
    local all=1 p
    for p in "$@"; do [ -e "$p" ] || all=0; done
    [ "$all" = 1 ] && return 0
    sleep 0.05
  done
  return 1
}

# One call: dir, caller's modem path, number to dial, answerer's modem path.
# Leaves a.res, b.res (status/seconds) and a.time, b.time (vornlink's user,system).
start_call() {
  local d=$1 path_a=$2 number=$3 path_b=$4 side
  for side in A B; do
    mkdir -p "$d/$side/OUT" "$d/$side/IN"
    head -c "$BYTES" /dev/urandom >"$d/$side/OUT/$side.BIN"
  done
  local link="/usr/bin/time -f %U,%S"
  VORN_DRIVE_C=$d python3 "$HERE/modemcall.py" "$path_b" answer --cwd "$d/B/IN" --log "$d/b.log" -- \
    $link -o "$d/b.time" "$BIN/vornlink" -@ -P2 -UC:/B/IN -S2048 -W0 C:/B/OUT/B.BIN >"$d/b.res" &
  sleep 0.3
  VORN_DRIVE_C=$d python3 "$HERE/modemcall.py" "$path_a" dial "$number" --log "$d/a.log" -- \
    $link -o "$d/a.time" "$BIN/vornlink" -@ -P2 -UC:/A/IN -S2048 -W0 C:/A/OUT/A.BIN >"$d/a.res" &
}

intact() {  # dir
  cmp -s "$1/A/OUT/A.BIN" "$1/B/IN/A.BIN" && cmp -s "$1/B/OUT/B.BIN" "$1/A/IN/B.BIN"
}

link_cpu() {  # time file
  tr ',' ' ' <"$1" | awk '{ printf "%.2f", $1 + $2 }'
}

# Waits for the calls (dirs), samples wake-ups of the modems (pids) and prints the row.
finish() {  # name lines "pid..." dirs...
  local name=$1 lines=$2 pids=$3 i=0 pid
  shift 3
  sleep 20
  local wake=""
  for pid in $pids; do
    wakeups_of "$pid" "$WORK/$name.$pid" >"$WORK/$name.$pid.wake" &
  done
  wait_calls "$@"
  local secs
  secs=$(awk '{ print $4 }' "$1/a.res")
  local cpus="" pcts="" links="" ok=intact d
  for pid in $pids; do
    local c
    c=$(cpu_of "$pid")
    cpus="$cpus $c"
    pcts="$pcts $(awk -v c="$c" -v s="$secs" -v n="$lines" 'BEGIN { printf "%.2f", 100 * c / s / n }')"
    wake="$wake $(cat "$WORK/$name.$pid.wake" 2>/dev/null)"
  done
  for d in "$@"; do
    intact "$d" || ok=DAMAGED
    links="$links $(link_cpu "$d/a.time") $(link_cpu "$d/b.time")"
  done
  local per
  per=$(echo "$links" | awk '{ for (i = 1; i <= NF; i++) t += $i; printf "%.2f", t / NF }')
  printf "%-6s lines %d  %6.1f s  vornmodem CPU s:%s  %%core/line:%s  wake-ups/s:%s  vornlink CPU s/session: %s (%s)  %s\n" \
    "$name" "$lines" "$secs" "$cpus" "$pcts" "$wake" "$per" "${links# }" "$ok"
}

wait_calls() {  # dirs
  local d
  for d in "$@"; do
    while ! grep -q status "$d/a.res" 2>/dev/null || ! grep -q status "$d/b.res" 2>/dev/null; do sleep 0.5; done
  done
  sleep 0.5  # the time files are written as vornlink ends
}

run_local() {
  local d=$WORK/local
  mkdir -p "$d"
  "$BIN/vornmodem" --speed "$SPEED" --connect-delay 1 100="$d/m100" 200="$d/m200" 2>"$d/modem.err" &
  local modem=$!
  wait_links "$d/m100" "$d/m200"
  start_call "$d" "$d/m100" 200 "$d/m200"
  finish local 1 "$modem" "$d"
  kill "$modem"; wait "$modem" 2>/dev/null
}

run_tcp() {  # name calls port
  local name=$1 calls=$2 port=$3 i d routes=() here=() there=() dirs=()
  for ((i = 0; i < calls; i++)); do
    here+=("10$i=$WORK/$name/c10$i")
    there+=("20$i=$WORK/$name/a20$i")
    routes+=(--route "20$i=127.0.0.1:$port")
  done
  mkdir -p "$WORK/$name"
  "$BIN/vornmodem" --speed "$SPEED" --connect-delay 1 "${SECRET_OPT[@]}" --listen "$port" "${there[@]}" \
    2>"$WORK/$name/listen.err" &
  local listener=$!
  "$BIN/vornmodem" --speed "$SPEED" --connect-delay 1 "${SECRET_OPT[@]}" "${routes[@]}" "${here[@]}" \
    2>"$WORK/$name/caller.err" &
  local caller=$!
  for ((i = 0; i < calls; i++)); do wait_links "$WORK/$name/c10$i" "$WORK/$name/a20$i"; done
  for ((i = 0; i < calls; i++)); do
    d=$WORK/$name/call$i
    mkdir -p "$d"
    dirs+=("$d")
    start_call "$d" "$WORK/$name/c10$i" "20$i" "$WORK/$name/a20$i"
  done
  finish "$name" "$calls" "$caller $listener" "${dirs[@]}"
  kill "$caller" "$listener"; wait "$caller" "$listener" 2>/dev/null
}

echo "speed $SPEED, $BYTES bytes each way, ${SECRET:+secret=$SECRET, }$(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)"
for run in $RUNS; do
  case $run in
    local) run_local ;;
    tcp1) run_tcp tcp1 1 "$PORT" ;;
    tcp6) run_tcp tcp6 6 $((PORT + 1)) ;;
  esac
done
