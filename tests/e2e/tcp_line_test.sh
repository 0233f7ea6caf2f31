#!/usr/bin/env bash
# Two vornmodem processes joined by a virtual phone line over loopback TCP:
# Vorn Host on the answering one (--listen), Vorn Call on the calling one
# (--route), both headless. The call goes across, files cross both ways, and
# Vorn Call ends. Meanwhile two strangers connect to the listening port: one
# that speaks something else is dropped at once, one that says nothing is
# dropped after the greeting time; neither rings anything.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornmodem HSLINK.EXE
e2e_begin tcp
fail_screens=()
fail_files=(answer.log call.log answer.err call.err host/LOG/Vorn.log call/LOG/Vorn.log host.out call.out)

# Each program in a tree of its own, as drive D:.
host_and_call_trees
head -c 40000 /dev/urandom >"$work/host/OUT/FROMHOST.BIN"
head -c 30000 /dev/urandom >"$work/call/OUT/FROMCALL.BIN"
common=("${side_settings[@]}" 'SENDFILE D:\OUT\*.*')
printf '%s\r\n' "${common[@]}" 'RINGBACK N' 'TIMEOUT 20' >"$work/host/BIN/VORNHOST.CFG"
printf '%s\r\n' "${common[@]}" 'SENDTIME NOW' 'NUMBER 555 0100' 'TIMEOUT 30' >"$work/call/BIN/VORNCALL.CFG"

# The answering machine: a free port on the loopback address, by trying.
port=
for _ in $(seq 10); do
  try=$((20000 + RANDOM % 40000))
  start_modem -n -o "$work/answer.err" "${fast_line[@]}" --log "$work/answer.log" --listen "$try" 5550100="$work/host.tty" &&
    { port=$try; break; }
done
[ -n "$port" ] || fail "the listening vornmodem did not start"
grep -q "listening at 127.0.0.1:$port" "$work/answer.log" || fail "--listen did not default to the loopback address"

# The calling machine: 5550100 is routed to the other one.
start_modem -n -o "$work/call.err" "${fast_line[@]}" --log "$work/call.log" --route 5550100=127.0.0.1:$port 5550199="$work/call.tty" ||
  fail "the calling vornmodem did not start"

# Strangers: one speaks another protocol, one says nothing.
talker_done=$work/talker.done silent_done=$work/silent.done
(exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET / HTTP/1.0\r\n\r\n' >&3 && timeout 5 cat <&3 >/dev/null &&
  date +%s >"$talker_done") &
pids+=($!)
start=$(date +%s)
(exec 3<>"/dev/tcp/127.0.0.1/$port" && timeout 20 cat <&3 >/dev/null && date +%s >"$silent_done") &
pids+=($!)

host_then_call "$work/answer.log"
tr -d '\r' <"$work/host/LOG/Vorn.log" | grep -q '^Data call answered at' || fail "Vorn Host answered no call"

# The strangers were dropped, the silent one only after the greeting time.
[ -s "$talker_done" ] || fail "the stranger speaking HTTP was not dropped"
[ -s "$silent_done" ] || fail "the silent stranger was not dropped"
silent_after=$(($(cat "$silent_done") - start))
[ $silent_after -ge 9 ] && [ $silent_after -le 15 ] || fail "the silent stranger was dropped after $silent_after s"
grep -q 'not a call: dropped' "$work/answer.log" || fail "no refusal in the line's transcript"
grep -q 'no greeting: dropped' "$work/answer.log" || fail "no time-out in the line's transcript"
[ "$(grep -c ' 5550100 \* ring 1$' "$work/answer.log")" = 1 ] || fail "not one call rang Vorn Host's modem"

kill -TERM $host_pid
wait $host_pid
echo "PASS"
