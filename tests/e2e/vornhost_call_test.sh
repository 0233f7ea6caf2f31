#!/usr/bin/env bash
# The real vornhost in a terminal (tmux) on a line of vornmodem, called by
# this script through a second line the way a person keeps the ring-back
# convention: dial, hang up after the first ring, dial again within the
# minute. The call is answered, a stand-in transfer program (a script named
# HSLINK.EXE in the protocol directory) runs and records its command line,
# Vorn Host counts one data call and watches the line again; a call that
# rings on is a voice call and is left alone until its rings stop, and a
# redial soon after it is no data call; ESC ends it
# through its closing window, and the log holds every event. A second run
# with RINGBACK N answers the first ring of a call.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vornmodem
need_commands tmux
e2e_begin hostcall
reader_pid=
cleanup_more() { [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null; }
fail_files=(host/LOG/Vorn.log caller.out session.txt modem.log modem.out)

# Vorn Host's tree as drive D:: the program with its configuration, the
# stand-in transfer program, a file to send, the receive and log directories.
mkdir -p "$work/host/BIN" "$work/host/PROT" "$work/host/IN" "$work/host/OUT" "$work/host/LOG"
cp "$bin/vornhost" "$work/host/BIN/"
echo hello >"$work/host/OUT/A.TXT"
cat >"$work/host/PROT/HSLINK.EXE" <<EOF
#!/bin/sh
# Stands in for the transfer program: notes how it was started, lets the
# caller see it run, and ends when the script says (session.end).
printf '%s\n' "\$*" >"$work/session.txt"
printf 'comfd=%s\n' "\${VORN_COMFD:-}" >>"$work/session.txt"
touch "$work/session.started"
for _ in \$(seq 100); do [ -e "$work/session.end" ] && break; sleep 0.1; done
rm -f "$work/session.end"
EOF
chmod +x "$work/host/PROT/HSLINK.EXE"
printf '%s\r\n' 'PORT 2' 'BAUD  38400' 'PROTOCOLPATH D:\PROT' 'RECEIVEDIR D:\IN' 'LOG D:\LOG' \
  'SENDFILE D:\OUT\A.TXT' 'USERAMDRIVE N' >"$work/host/BIN/VORNHOST.CFG"

# The phone line: Vorn Host on 5550100, this script's modem on 5550199.
start_modem "${fast_line[@]}" --log "$work/modem.log" 5550100="$work/host.tty" 5550199="$work/caller.tty"

program_terminal e2e "$work/host" "$work/host.tty"

tm send-keys -t e2e "./BIN/vornhost; echo host-ended-\$?" Enter
wait_for 'Monitoring line \(ESC - quit  F1 - Answer next ring\)' "the monitoring status"
screen | grep -Eq 'RINGBACK +On' || fail "RINGBACK is not shown On"

# A second Vorn Host on the same port (beside a configuration of its own,
# without the log) is refused: the port is locked.
mkdir -p "$work/host/BIN2"
cp "$bin/vornhost" "$work/host/BIN2/"
grep -v '^LOG' "$work/host/BIN/VORNHOST.CFG" >"$work/host/BIN2/VORNHOST.CFG"
(cd "$work/host" && $(program_env "$work/host" "$work/host.tty") VORN_DISPLAY=none VORN_SPEAKER=off \
  ./BIN2/vornhost >"$work/second.out" 2>&1)
second_status=$?
[ "$second_status" = 1 ] || fail "a second Vorn Host on the port ended with $second_status: $(cat "$work/second.out")"
grep -q 'COM2 is in use by another program vornhost (process [0-9]*)' "$work/second.out" ||
  fail "the second Vorn Host did not name the other process: $(cat "$work/second.out")"
screen | grep -q 'Monitoring line' || fail "the first Vorn Host stopped watching the line"

# The caller's modem: what it says goes to caller.out.
open_line() {
  exec 3<>"$work/caller.tty"
  cat <&3 >"$work/caller.out" &
  reader_pid=$!
}
# The caller's side of a session is over: it hangs up (DTR drops).
close_line() {
  kill "$reader_pid" 2>/dev/null
  wait "$reader_pid" 2>/dev/null
  reader_pid=
  exec 3>&-
}
dial() { printf 'ATDT5550100\r' >&3; }
# What the line's transcript shows when the caller's hang-up reaches Vorn Host's modem.
host_carrier_lost=' 5550100 \* carrier lost'
# The transfer program runs, and the caller is told what comes (that text
# may still be on its way through the line when the program starts).
wait_session() {
  wait_until "the transfer program did not run" 10 test -e "$work/session.started"
  rm -f "$work/session.started"
  wait_in_file "$work/caller.out" 'CONNECT 38400' "the caller's CONNECT" 5
  wait_in_file "$work/caller.out" 'Sending D:\\OUT\\A\.TXT via HSLink' "what comes, for the caller" 5
}
# The caller hangs up; once Vorn Host's modem has lost the carrier (so the
# hang-up has reached the host), the transfer program ends.
end_session() {
  local lost
  lost=$(lines_in "$work/modem.log" "$host_carrier_lost")
  close_line
  wait_lines "$work/modem.log" "$host_carrier_lost" $((lost + 1)) "the host's modem losing the carrier" 10
  touch "$work/session.end"
}
open_line

# First call: ring once, then hang up.
dial
wait_for 'First Ring' "\"First Ring\""
printf 'ATH0\r' >&3
wait_for 'Waiting for Data call' "\"Waiting for Data call\"" 10
screen | grep -Eq 'Voice Calls +- +0 ' || fail "the first ring was taken for a voice call"

# The call back, well within the minute: at once (its first ring comes a
# second after the dial, after Vorn Host's port reset; a ring lost in the
# reset would be followed by the next).
dial
wait_for 'Answering\.\.\.' "\"Answering...\"" 10
wait_session
end_session

wait_for 'Data Calls +- +1 ' "one data call counted" 15
wait_for 'Monitoring line \(ESC - quit  F1 - Answer next ring\)' "monitoring again" 10
sleep 0.5  # a moment of monitoring: the hang-up, which reached the host in the session, is no ring
screen | grep -q 'First Ring' && fail "the hang-up after the session was taken for a ring"
screen | grep -Eq 'Voice Calls +- +0 ' || fail "a voice call was counted"
screen | grep -Eq 'Aborted Calls +- +0 ' || fail "an aborted call was counted"

# The transfer program was started with the transfer command line Vorn Host
# builds for it, on the port it holds open.
expected_args='-@ -P2 -UD:\IN -S2048 -W0 D:\OUT\A.TXT'
[ "$(sed -n 1p "$work/session.txt")" = "$expected_args" ] ||
  fail "the transfer program's arguments: $(sed -n 1p "$work/session.txt")"
grep -Eq '^comfd=[0-9]+$' "$work/session.txt" || fail "the transfer program was not given the port"

# A voice call (a ring every 3 seconds), rung from a modem that lets the line
# ring on past the 400 ticks the host leaves it alone, then hangs up and
# calls again 10 seconds later, letting it ring once: a person who tries
# again. Neither call is answered; the long one counts once, the redial once.
answered_before=$(grep -c '5550100 < ATA' "$work/modem.log")
rings_before=$(lines_in "$work/modem.log" ' 5550100 \* ring 1$')
open_line
dial
wait_for 'Phone ringing - VOICE call' "the voice call" 15
wait_in_file "$work/modem.log" ' 5550100 \* ring 10$' "the voice call's tenth ring" 40
printf 'ATH0\r' >&3
sleep 10
dial
wait_lines "$work/modem.log" ' 5550100 \* ring 1$' $((rings_before + 2)) "the redial's first ring" 10
printf 'ATH0\r' >&3
close_line
wait_for 'Voice Calls +- +2 ' "the redial counted as a voice call" 15
wait_for 'Monitoring line \(ESC - quit  F1 - Answer next ring\)' "monitoring after the voice calls" 40
[ "$(grep -c '5550100 < ATA' "$work/modem.log")" = "$answered_before" ] || fail "a voice call was answered"
screen | grep -Eq 'Voice Calls +- +2 ' || fail "the voice calls were not counted once each"
screen | grep -Eq 'Data Calls +- +1 ' || fail "a voice call was counted as a data call"

# ESC: the closing window and the shell back.
tm send-keys -t e2e Escape
wait_for 'Thanks for using Vorn Host!' "the closing window" 10
wait_for '^host-ended-0' "the end of Vorn Host" 10

# The log, times taken off the ends of the lines.
log_lines=$(tr -d '\r' <"$work/host/LOG/Vorn.log" | grep -v '^$' |
  sed 's/ [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\( on [0-9-]*\)\{0,1\}$//')
expected_log=$'VornHost log opened at\nData call answered at\nConnected at  38400 at\nSending D:\\OUT\\A.TXT via HSLink\nVoice call at\nVoice call at\nLog closed at'
[ "$log_lines" = "$expected_log" ] || fail "the log is not as expected: $log_lines"

# RINGBACK N: the first ring of a call is answered, without the ring-back test.
printf 'RINGBACK N\r\n' >>"$work/host/BIN/VORNHOST.CFG"
tm send-keys -t e2e "clear; ./BIN/vornhost; echo again-ended-\$?" Enter
wait_for 'Monitoring line \(ESC - quit\) ' "the monitoring status without F1"
screen | grep -Eq 'RINGBACK +Off' || fail "RINGBACK is not shown Off"
open_line
dial
wait_for 'Answering\.\.\.' "\"Answering...\" at the first ring" 10
wait_session
end_session
wait_for 'Data Calls +- +1 ' "the data call counted" 15
wait_for 'Monitoring line \(ESC - quit\) ' "monitoring again" 10
tm send-keys -t e2e Escape
wait_for '^again-ended-0' "the end of the second run" 15
second_run=$(tr -d '\r' <"$work/host/LOG/Vorn.log" | grep -v '^$' | tail -n 4 |
  sed 's/ [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\( on [0-9-]*\)\{0,1\}$//')
[ "$second_run" = $'Data call answered at\nConnected at  38400 at\nSending D:\\OUT\\A.TXT via HSLink\nLog closed at' ] ||
  fail "the second run's log is not as expected: $second_run"
echo "PASS"
