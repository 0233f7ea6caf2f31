#!/usr/bin/env bash
# A call that ends in mid-transfer, the real programs on vornmodem: Vorn Host
# (RINGBACK N) sends a file too large to finish; its caller goes away in the
# middle of it, in two ways:
#   1. a caller by hand (a terminal program) that dials, lets the transfer
#      run 10 s, escapes with +++ (1 s guards) and hangs up with ATH0: Vorn
#      Host's modem says NO CARRIER and, back in command mode with echo on,
#      echoes every frame of Vorn Host's transfer program;
#   2. Vorn Call, whose transfer program is ended with SIGTERM: Vorn Call
#      hangs up.
# Each time Vorn Host's session ends within seconds (the figure is printed),
# nothing is reported received that did not cross (not its own file come
# back, not the caller's unfinished one), the log says the transfer failed,
# and Vorn Host is back on the line, monitoring.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornmodem HSLINK.EXE
need_commands python3 pgrep
host_and_call_begin hangup
head -c 3000000 /dev/urandom >"$work/host/OUT/HB1.BIN"
head -c 2000000 /dev/urandom >"$work/call/OUT/FROMCALL.BIN"
printf '%s\r\n' "${side_settings[@]}" 'RINGBACK N' 'TIMEOUT 10' 'SENDFILE D:\OUT\HB1.BIN' >"$work/host/BIN/VORNHOST.CFG"
printf '%s\r\n' "${side_settings[@]}" 'SENDTIME NOW' 'NUMBER 555 0100' 'SENDFILE D:\OUT\FROMCALL.BIN' \
  >"$work/call/BIN/VORNCALL.CFG"
start_modem "${fast_line[@]}" --speed 38400 --log "$work/modem.log" 5550100="$work/host.tty" 5550199="$work/call.tty"
for side in host call; do program_terminal "e2e:$side" "$work/$side" "$work/$side.tty"; done
tm send-keys -t e2e:host "./BIN/vornhost; echo host-ended-\$?" Enter
wait_on e2e:host 'Monitoring line \(ESC - quit\)' "Vorn Host's monitoring status"

host_log=$work/host/LOG/Vorn.log
# Waits until Vorn Host's transfer program has ended (its log says the
# transfer failed for the Nth time), from the moment $1 (date +%s.%N); prints
# the seconds it took.
host_session_ended_after() {
  local from=$1 n=$2
  wait_lines "$host_log" '^Transfer failed with status' "$n" "the end of Vorn Host's session" 60
  python3 -c "import sys,time; print(f'{time.time() - float(sys.argv[1]):.1f}')" "$from"
}
# Nothing the caller did not finish, and not the host's own file, was
# reported received; the host monitors again with the call counted.
host_took_nothing_false() {
  ! grep -q '^Received ' "$host_log" || fail "Vorn Host reported a file received: $(grep '^Received ' "$host_log")"
  ! grep -q '^Sent HB1.BIN' "$host_log" || fail "Vorn Host reported its file sent"
  [ ! -e "$work/host/IN/HB1.BIN" ] || fail "Vorn Host received its own file"
  [ ! -e "$work/host/IN/FROMCALL.BIN" ] || fail "Vorn Host kept the caller's unfinished file"
  wait_on e2e:host "Data Calls +- +$1 " "data call $1 counted" 20
  wait_on e2e:host 'Monitoring line \(ESC - quit\)' "Vorn Host monitoring again" 30
}

# 1. A caller by hand: dial, then +++ and ATH0 in mid-transfer.
python3 - "$work/call.tty" "$work/escaped" <<'PY' >"$work/caller.out" 2>&1 &
import os, sys, time, tty
path, mark = sys.argv[1:3]
fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
def wait_for(word, limit):
    seen, end = b"", time.monotonic() + limit
    os.set_blocking(fd, False)
    while time.monotonic() < end and word not in seen:
        try: seen += os.read(fd, 4096)
        except BlockingIOError: time.sleep(0.01)
    os.set_blocking(fd, True)
    return word in seen
os.write(fd, b"ATE0\r"); wait_for(b"OK", 5)
os.write(fd, b"ATDT5550100\r")
if not wait_for(b"CONNECT", 60): sys.exit("no connect")
# Ten seconds of the host's transfer, read and dropped, then the escape after
# a second of silence; the modem answers OK from its command mode.
wait_for(b"never", 10)
time.sleep(1.1); os.write(fd, b"+++")
if not wait_for(b"OK", 4): sys.exit("no OK after +++")
open(mark, "w").write(repr(time.time()))
os.write(fd, b"ATH0\r")
print("hung up", wait_for(b"OK", 5), flush=True)
PY
caller=$!
wait_until "the caller did not hang up" 60 test -s "$work/escaped"
took=$(host_session_ended_after "$(cat "$work/escaped")" 1)
echo "after +++ and ATH0 by the caller, Vorn Host's session ended in $took s:" \
  "$(tr -d '\r' <"$host_log" | grep '^Session failed' | tail -1)"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 10 else 1)" "$took" || fail "Vorn Host took $took s"
host_took_nothing_false 1
wait "$caller" || fail "the caller by hand failed: $(cat "$work/caller.out")"

# 2. Vorn Call, its transfer program ended with SIGTERM mid-transfer.
tm send-keys -t e2e:call "clear; ./BIN/vorncall; echo call-ended-\$?" Enter
wait_in_file "$host_log" 'Sending D:.OUT.HB1.BIN via HSLink' "the second session's start" 60
sleep 8
pid=$(pgrep -f "$work/call/BIN/HSLINK.EXE" | head -1)
[ -n "$pid" ] || fail "Vorn Call's transfer program is not running"
from=$(python3 -c 'import time; print(time.time())')
kill -TERM "$pid"
took=$(host_session_ended_after "$from" 2)
echo "after SIGTERM to Vorn Call's transfer program, Vorn Host's session ended in $took s:" \
  "$(tr -d '\r' <"$host_log" | grep '^Session failed' | tail -1)"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 10 else 1)" "$took" || fail "Vorn Host took $took s"
wait_on e2e:call '^call-ended-' "the end of Vorn Call" 60
host_took_nothing_false 2
tm send-keys -t e2e:host Escape
wait_on e2e:host '^host-ended-0' "the end of Vorn Host"
echo "PASS"
