#!/usr/bin/env bash
# Ring-back between two machines: Vorn Host with ring-back (its default) on a
# vornmodem that listens, Vorn Call with RINGONCE Y on a vornmodem that routes
# the host's number there over loopback TCP, both with the same --secret, both
# headless. The calling modem reports RINGING when the host's modem rings, so
# Vorn Call hangs up after one real ring and calls back; Vorn Host takes the
# call back for a data call, and files cross both ways. Then a caller with
# another secret is refused: its modem says REFUSED, both vornmodems say so on
# standard error, and Vorn Call ends after one attempt with the reason logged.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornmodem HSLINK.EXE
e2e_begin tcpringback
fail_screens=()
fail_files=(answer.log call.log answer.err call.err host/LOG/Vorn.log call/LOG/Vorn.log host.out call.out stranger.log
  stranger.err)

host_and_call_trees
head -c 40000 /dev/urandom >"$work/host/OUT/FROMHOST.BIN"
head -c 30000 /dev/urandom >"$work/call/OUT/FROMCALL.BIN"
# No RINGBACK line: the host keeps the convention.
printf '%s\r\n' "${side_settings[@]}" 'SENDFILE D:\OUT\FROMHOST.BIN' >"$work/host/BIN/VORNHOST.CFG"
printf '%s\r\n' "${side_settings[@]}" 'SENDTIME NOW' 'NUMBER 555 0100' 'RINGONCE Y' 'SENDFILE D:\OUT\*.*' \
  'TIMEOUT 30' >"$work/call/BIN/VORNCALL.CFG"
(umask 077 && echo 'both sides know this' >"$work/secret" && echo 'another one' >"$work/other")

# The answering machine, on a free port of this test's range.
port=
for _ in $(seq 10); do
  try=$((44000 + RANDOM % 1000))
  start_modem -n -o "$work/answer.err" "${fast_line[@]}" --secret "$work/secret" --log "$work/answer.log" \
    --listen "$try" 5550100="$work/host.tty" && { port=$try; break; }
done
[ -n "$port" ] || fail "the listening vornmodem did not start"
start_modem -o "$work/call.err" "${fast_line[@]}" --secret "$work/secret" --log "$work/call.log" \
  --route 5550100=127.0.0.1:$port 5550199="$work/call.tty"

host_then_call "$work/answer.log"
host_log=$(tr -d '\r' <"$work/host/LOG/Vorn.log")
call_log=$(tr -d '\r' <"$work/call/LOG/Vorn.log")
grep -q '^Data call answered at' <<<"$host_log" || fail "Vorn Host answered no call"
! grep -Eq '^(Voice call|False alarm) at' <<<"$host_log" || fail "Vorn Host took a call for another"
[ "$(grep -Ec '^(Rang once|Calling 5550100) at' <<<"$call_log")" = 3 ] || fail "Vorn Call did not ring once and call back"
for log in "$host_log" "$call_log"; do
  grep -Eq '^Session of [0-9]+ s: 1 sent, 1 received, 0 skipped, 0 failed at ' <<<"$log" || fail "no session line: $log"
done

# Two calls came in over TCP; each rang the host's modem once: the first was
# given up at its RINGING, the call back answered at its first ring.
rings=$(awk '/ tcp[0-9]+ \* call from /{call++} / 5550100 \* ring /{n[call]++} END{print call, n[1], n[2]}' \
  "$work/answer.log")
[ "$rings" = "2 1 1" ] || fail "calls and rings (calls, rings of the first, of the second): $rings"
# The calling modem's RINGING came after the far modem's ring, not before it.
ms() { awk -F'[:. ]' '{print (($1 * 60 + $2) * 60 + $3) * 1000 + $4; exit}'; }
rang=$(grep ' 5550100 \* ring 1$' "$work/answer.log" | ms)
ringing=$(grep ' 5550199 > RINGING$' "$work/call.log" | ms)
[ -n "$rang" ] && [ -n "$ringing" ] || fail "no ring there or no RINGING here"
[ "$ringing" -ge "$rang" ] || fail "RINGING at $ringing ms came before the far ring at $rang ms"
[ $((ringing - rang)) -lt 500 ] || fail "RINGING came $((ringing - rang)) ms after the far ring"

# A caller with another secret, on the calling machine's port: refused at
# once, and said so.
kill -TERM $host_pid
wait $host_pid
kill -TERM "${modem_pids[1]}"
wait "${modem_pids[1]}"
start_modem -o "$work/stranger.err" "${fast_line[@]}" --secret "$work/other" --log "$work/stranger.log" \
  --route 5550100=127.0.0.1:$port 5550199="$work/call.tty"
mv "$work/call/LOG/Vorn.log" "$work/call-Vorn.log"
started=$(date +%s)
(run_headless call timeout 60 ./BIN/vorncall) </dev/null >"$work/call.out" 2>&1
status=$?
[ $status = 1 ] || fail "Vorn Call refused ended with $status"
took=$(($(date +%s) - started))
[ $took -lt 15 ] || fail "the refused call took $took s to end"
refused_log=$(tr -d '\r' <"$work/call/LOG/Vorn.log")
[ "$(grep -c '^Calling 5550100 at' <<<"$refused_log")" = 1 ] || fail "the refused call was tried again"
grep -q "^Call refused by the other end (check the line's secret) at " <<<"$refused_log" ||
  fail "Vorn Call's log does not say the call was refused"
grep -q 'vornmodem: a call for 5550100 was refused: wrong key' "$work/answer.err" ||
  fail "the listening vornmodem said nothing on standard error"
grep -q 'vornmodem: the call to 5550100 was refused there' "$work/stranger.err" ||
  fail "the calling vornmodem said nothing on standard error"
grep -q ' 5550199 > REFUSED$' "$work/stranger.log" || fail "the calling modem did not report REFUSED"

# For a reader of the transcripts: E2E_KEEP=DIR keeps the logs there.
if [ -n "${E2E_KEEP-}" ]; then
  cp "$work"/*.log "$work"/*.err "$E2E_KEEP"/
  cp "$work/host/LOG/Vorn.log" "$E2E_KEEP/host-Vorn.log"
  cp "$work/call/LOG/Vorn.log" "$E2E_KEEP/refused-call-Vorn.log"
fi
echo "PASS"
