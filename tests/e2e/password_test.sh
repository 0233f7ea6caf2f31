#!/usr/bin/env bash
# Vorn Host and Vorn Call with PASSWORD, headless, on two lines of one
# vornmodem. A call with the right password delivers both ways; one with a
# wrong one is refused at once: nothing crosses, both logs say who refused
# whom, Vorn Call ends failed, Vorn Host goes on monitoring. While they run,
# no process's command line shows the password.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornmodem HSLINK.EXE
need_commands ps
e2e_begin password
host_and_call_trees
fail_files=(host/LOG/Vorn.log call/LOG/Vorn.log modem.log host.out call.out)
head -c 20000 /dev/urandom >"$work/host/OUT/FROMHOST.BIN"
head -c 10000 /dev/urandom >"$work/call/OUT/FROMCALL.BIN"
password=$(head -c 18 /dev/urandom | base64)
wrong=$(head -c 18 /dev/urandom | base64)
call_config() {
  printf '%s\r\n' "${side_settings[@]}" 'SENDTIME NOW' 'NUMBER 555 0100' 'SENDFILE D:\OUT\*.*' "PASSWORD $1" \
    >"$work/call/BIN/VORNCALL.CFG"
}
printf '%s\r\n' "${side_settings[@]}" 'RINGBACK N' 'TIMEOUT 10' 'SENDFILE D:\OUT\FROMHOST.BIN' "PASSWORD $password" \
  >"$work/host/BIN/VORNHOST.CFG"
call_config "$password"
start_modem "${fast_line[@]}" --log "$work/modem.log" 5550100="$work/host.tty" 5550199="$work/call.tty"

# Every command line of the machine, sampled while the programs run.
(while :; do ps -eo args= >>"$work/ps.out"; sleep 0.05; done) &
pids+=($!)

host_then_call "$work/modem.log"
grep -q '^Refused' "$work/host/LOG/Vorn.log" && fail "the right password was refused"

# The wrong password: refused on both sides, nothing of the host's crosses.
rm "$work/call/IN/FROMHOST.BIN"
call_config "$wrong"
(run_headless call timeout 120 ./BIN/vorncall) </dev/null >"$work/call.out" 2>&1
status=$?
[ $status = 1 ] || fail "Vorn Call refused ended with $status, not 1"
wait_in_file "$work/host/LOG/Vorn.log" '^Refused: the far side does not know the password at [0-9:]+.?$' \
  "the host's refusal" 20
file_has "$work/call/LOG/Vorn.log" '^Refused by the far side: wrong password at [0-9:]+.?$' ||
  fail "the caller's log does not say it was refused"
[ -z "$(ls -A "$work/call/IN")" ] || fail "something was received with a wrong password: $(ls -A "$work/call/IN")"
[ "$(ls -A "$work/host/IN")" = FROMCALL.BIN ] || fail "the host received more: $(ls -A "$work/host/IN")"
# One refusal, one line each, and no name of the other side's files.
tail -n 3 "$work/call/LOG/Vorn.log" | grep -q FROMHOST && fail "the caller's log names the host's file"
grep -q 'Transfer failed with status 3' "$work/call/LOG/Vorn.log" "$work/host/LOG/Vorn.log" &&
  fail "a refusal was logged as a failed transfer"
kill -0 "$host_pid" 2>/dev/null || fail "Vorn Host ended after the refused call"

for p in "$password" "$wrong"; do
  grep -qF -- "$p" "$work/ps.out" && fail "ps showed a password"
  grep -qF -- "$p" "$work/host/LOG/Vorn.log" "$work/call/LOG/Vorn.log" "$work/modem.log" &&
    fail "a password is in a log"
done
grep -q 'HSLINK.EXE' "$work/ps.out" || fail "ps never saw the transfer program (the sampling missed it)"
echo "PASS"
