#!/usr/bin/env bash
# What the virtual line costs: the CPU of vornmodem (and of the vornlinks on
# it) in calls at 115200, BYTES each way at once (default 1 MiB).
#
#   bench/modem_cost.sh [BIN_DIR]
#
# 1. One call between two modems of one local vornmodem.
# 2. CALLS calls at once (default 6) from one vornmodem to another through
#    --route/--listen on the loopback (TCP port PORT, default 47310).
# For STRACE_S seconds (default 10) of the middle of the calls, strace -c -f
# counts each vornmodem's system calls (waits and reads a second); the trace
# slows what it watches, so the CPU figures then include that much more
# (STRACE_S=0: no trace, the CPU alone).
# Prints, per vornmodem, CPU seconds (user+system, from /proc) and its share
# of a core over the calls, and each vornlink's CPU seconds (/usr/bin/time).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../build/bin}
BIN=$(cd "$BIN" && pwd)
BYTES=${BYTES:-1048576}
CALLS=${CALLS:-6}
PORT=${PORT:-47310}
STRACE_S=${STRACE_S:-10}
SPEED=115200
[ -x "$BIN/vornmodem" ] && [ -x "$BIN/vornlink" ] || { echo "no vornmodem/vornlink in $BIN" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time (apt-get install time)" >&2; exit 2; }
WORK=$(mktemp -d /tmp/modemcost.XXXXXX)
modems=()
trap 'for p in "${modems[@]}"; do kill "$p" 2>/dev/null; done; [ "${KEEP:-0}" = 1 ] && echo "kept $WORK" || rm -rf "$WORK"' EXIT
TICK=$(getconf CLK_TCK)

cpu_s() {  # pid: user+system seconds so far
  awk -v t="$TICK" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$1/stat"
}

declare -A pid_of
start_modem() {  # name options...: starts a vornmodem, its pid in pid_of[name]
  local name=$1
  shift
  "$BIN/vornmodem" --speed $SPEED --connect-delay 1 "$@" 2>"$WORK/$name.err" &
  pid_of[$name]=$!
  modems+=("$!")
}

wait_for_paths() {
  local p
  for p in "$@"; do
    for _ in $(seq 100); do [ -e "$p" ] && break; sleep 0.1; done
    [ -e "$p" ] || { echo "no $p" >&2; cat "$WORK"/*.err >&2; exit 1; }
  done
}

# One call: dir dial-path answer-path number; both sides send BYTES.
call() {
  local d=$1 side
  for side in A B; do
    mkdir -p "$d/$side/OUT" "$d/$side/IN"
    head -c "$BYTES" /dev/urandom >"$d/$side/OUT/$side.BIN"
  done
  VORN_DRIVE_C=$d python3 "$HERE/modemcall.py" "$3" answer --cwd "$d/B/IN" --log "$d/b.log" -- \
    /usr/bin/time -f '%U %S' -o "$d/B.time" "$BIN/vornlink" -@ -P2 -UC:/B/IN C:/B/OUT/B.BIN >"$d/b.res" &
  local answer=$!
  sleep 0.3
  VORN_DRIVE_C=$d python3 "$HERE/modemcall.py" "$2" dial "$4" --log "$d/a.log" -- \
    /usr/bin/time -f '%U %S' -o "$d/A.time" "$BIN/vornlink" -@ -P2 -UC:/A/IN C:/A/OUT/A.BIN >"$d/a.res"
  wait $answer
  cmp -s "$d/A/OUT/A.BIN" "$d/B/IN/A.BIN" && cmp -s "$d/B/OUT/B.BIN" "$d/A/IN/B.BIN" && echo intact >"$d/ok" ||
    echo DAMAGED >"$d/ok"
}

# Every job but the vornmodems.
wait_calls() { local j; for j in $(jobs -p); do case " ${modems[*]} " in *" $j "*) ;; *) wait "$j" ;; esac; done; }

report_calls() {  # dirs...
  local d
  for d in "$@"; do
    printf "  call %s: %s, %s s; vornlink CPU A %s B %s s\n" "$(basename "$d")" "$(cat "$d/ok")" \
      "$(awk '{print $4}' "$d/a.res" | tail -1)" \
      "$(awk '{printf "%.2f", $1 + $2}' "$d/A.time")" "$(awk '{printf "%.2f", $1 + $2}' "$d/B.time")"
  done
}

# For STRACE_S seconds of the middle of the calls (past the dialling and the
# start), strace -c -f counts the system calls of the vornmodems named.
trace_modems() {  # names...
  command -v strace >/dev/null && [ "$STRACE_S" != 0 ] || return 0
  sleep 25
  local who
  for who in "$@"; do
    timeout -s INT "$STRACE_S" strace -c -f -p "${pid_of[$who]}" -o "$WORK/$who.strace" 2>/dev/null &
  done
  wait
}

# One vornmodem's CPU over secs, and its system calls while traced.
report_modem() {  # name secs
  local c
  c=$(cpu_s "${pid_of[$1]}")
  printf "  vornmodem %s: CPU %s s over %s s: %s of a core" "$1" "$c" "$2" "$(share "$c" "$2")"
  if [ -s "$WORK/$1.strace" ]; then
    awk -v s="$STRACE_S" '$NF=="total"{ printf ", %.0f system calls a second", $4 / s }
      $NF ~ /^(poll|ppoll|select|pselect6|epoll_wait|epoll_pwait)$/ { printf ", %.0f waits (%s) a second", $4 / s, $NF }
      $NF=="read"{ printf ", %.0f reads a second", $4 / s }' "$WORK/$1.strace"
  fi
  echo
}

share() { awk -v c="$1" -v s="$2" 'BEGIN { printf "%.1f%%", 100 * c / s }'; }

echo "1. one call through a local vornmodem at $SPEED, $BYTES bytes each way"
start_modem local 100="$WORK/m100" 200="$WORK/m200"
wait_for_paths "$WORK/m100" "$WORK/m200"
t0=$(date +%s.%N)
trace_modems local &
call "$WORK/local" "$WORK/m100" "$WORK/m200" 200
wait_calls
t1=$(date +%s.%N)
secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
report_modem local "$secs"
report_calls "$WORK/local"
kill "${pid_of[local]}"

echo "2. $CALLS calls at once through --route/--listen on 127.0.0.1:$PORT"
answers=() dials=() routes=() paths=()
for i in $(seq "$CALLS"); do
  answers+=("20$i=$WORK/a20$i")
  dials+=("10$i=$WORK/d10$i")
  routes+=(--route "20$i=127.0.0.1:$PORT")
  paths+=("$WORK/a20$i" "$WORK/d10$i")
done
start_modem listen --listen "$PORT" "${answers[@]}"
start_modem route "${routes[@]}" "${dials[@]}"
wait_for_paths "${paths[@]}"
t0=$(date +%s.%N)
for i in $(seq "$CALLS"); do
  call "$WORK/call$i" "$WORK/d10$i" "$WORK/a20$i" "20$i" &
done
trace_modems listen route &
wait_calls
t1=$(date +%s.%N)
secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
for who in listen route; do report_modem "$who" "$secs"; done
report_calls "$WORK"/call*
exit 0
