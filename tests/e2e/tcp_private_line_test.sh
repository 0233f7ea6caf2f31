#!/usr/bin/env bash
# Two vornmodems with the same --secret, joined over loopback TCP through a
# relay that records every byte it carries (tcp_relay.py), as a machine on the
# network between them would. Vorn Call calls Vorn Host across and files
# cross both ways: the relay saw none of the call in the clear (no file name,
# no payload, no ring or answer). Then the relay flips one byte of a call: the
# listening vornmodem hangs up and says so in its transcript.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornmodem HSLINK.EXE
need_commands python3
pids=()
e2e_begin private
cleanup_more() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
}
fail_screens=()
fail_files=(answer.log call.log answer.err call.err host/LOG/Vorn.log call/LOG/Vorn.log host.out call.out)
relay=$(dirname "$0")/tcp_relay.py

host_and_call_trees
payload='PLAIN-PAYLOAD-OF-THE-CALL'
for i in $(seq 1500); do echo "$payload line $i"; done >"$work/host/OUT/FROMHOST.BIN"
for i in $(seq 1000); do echo "$payload back $i"; done >"$work/call/OUT/FROMCALL.BIN"
common=("${side_settings[@]}" 'SENDFILE D:\OUT\*.*')
printf '%s\r\n' "${common[@]}" 'RINGBACK N' 'TIMEOUT 20' >"$work/host/BIN/VORNHOST.CFG"
printf '%s\r\n' "${common[@]}" 'SENDTIME NOW' 'NUMBER 555 0100' 'TIMEOUT 30' >"$work/call/BIN/VORNCALL.CFG"
(umask 077 && echo 'a secret both machines hold' >"$work/secret")

# The listening machine, then the relay in front of it, on free ports of 46000-46999.
port=
for _ in $(seq 10); do
  try=$((46000 + RANDOM % 1000))
  start_modem -n -o "$work/answer.err" "${fast_line[@]}" --secret "$work/secret" --log "$work/answer.log" \
    --listen "$try" 5550100="$work/host.tty" && { port=$try; break; }
done
[ -n "$port" ] || fail "the listening vornmodem did not start"
# Starts the relay (its pid in $relay_pid) with ARGS at a free port, or at
# $relay_port again once it has one (the calling vornmodem's route).
relay_port=
start_relay() {
  local try
  for _ in $(seq 10); do
    try=${relay_port:-$((46000 + RANDOM % 1000))}
    [ "$try" = "$port" ] && continue
    python3 "$relay" "$@" "$try" "$port" "$work/relay" 2>"$work/relay.err" &
    relay_pid=$!
    sleep 0.3
    if kill -0 $relay_pid 2>/dev/null; then
      relay_port=$try
      pids+=($relay_pid)
      return 0
    fi
  done
  fail "the relay did not start: $(cat "$work/relay.err")"
}
start_relay
start_modem -o "$work/call.err" "${fast_line[@]}" --secret "$work/secret" --log "$work/call.log" \
  --route 5550100=127.0.0.1:$relay_port 5550199="$work/call.tty"

host_then_call "$work/answer.log"
# What crossed the network: the files' size at least, and none of it readable.
seen=$(($(stat -c %s "$work/relay.up") + $(stat -c %s "$work/relay.down")))
[ $seen -gt 50000 ] || fail "the relay carried only $seen bytes"
for word in "$payload" FROMHOST FROMCALL 'VORNLINE 3 RING' 'VORNLINE 3 ANSWER' "$(cat "$work/secret")"; do
  ! grep -aqF "$word" "$work/relay.up" "$work/relay.down" || fail "the relay saw '$word' in the clear"
done
grep -aq 'VORNLINE 3 CALL 5550100 NONCE ' "$work/relay.up" || fail "the call did not greet as a private line"

# A byte flipped by the relay, well into the next call's transfer: the
# listener hangs up and says why.
kill -TERM $relay_pid
wait $relay_pid 2>/dev/null
start_relay --flip-after 10000
mv "$work/call/IN/FROMHOST.BIN" "$work/first-FROMHOST.BIN"
mv "$work/host/IN/FROMCALL.BIN" "$work/first-FROMCALL.BIN"
(run_headless call timeout 120 ./BIN/vorncall) </dev/null >"$work/call.out" 2>&1 &
call_pid=$!
pids+=($call_pid)
wait_in_file "$work/answer.log" "tcp1 \\* the private line's bytes were changed, lost or replayed on the way: hung up" \
  "the hang-up for the flipped byte" 60
grep -q "vornmodem: a private line's bytes were changed, lost or replayed" "$work/answer.err" ||
  fail "the listening vornmodem said nothing of it on standard error"
wait_in_file "$work/call.log" ' 5550199 > NO CARRIER' "NO CARRIER to Vorn Call" 20
! cmp -s "$work/call/OUT/FROMCALL.BIN" "$work/host/IN/FROMCALL.BIN" 2>/dev/null ||
  fail "the file crossed whole although the call was hung up"

kill -TERM $host_pid
wait $host_pid
echo "PASS"
