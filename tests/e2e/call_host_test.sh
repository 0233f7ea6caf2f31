#!/usr/bin/env bash
# Vorn Call calls Vorn Host, the real programs, each in its own terminal
# (tmux windows), on two lines of one vornmodem. Vorn Host answers at the
# first ring (RINGBACK N); Vorn Call calls at once (SENDTIME NOW). The call
# connects, the transfer program runs on both sides at once and files cross
# both ways, byte for byte; Vorn Call ends, Vorn Host counts one data call and
# goes back to watching the line. A second call does the same. Both logs hold
# their lines in order, with a line for each file that crossed, was skipped or
# was refused. E2E_SPEED sets the line's speed (small files then).
set -u
speed=${E2E_SPEED:-}
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornmodem HSLINK.EXE
# Each program in a tree of its own, as drive D:, and files to send both ways.
host_and_call_begin call
big=60000 small=30000
[ -n "$speed" ] && big=3000 small=1500
head -c $big /dev/urandom >"$work/host/OUT/FROMHOST.BIN"
head -c $small /dev/urandom >"$work/call/OUT/FROMCALL.BIN"
printf 'a few words\r\n' >"$work/call/OUT/NOTE.TXT"

# A short TIMEOUT, so an answer into an empty line is over soon.
printf '%s\r\n' "${side_settings[@]}" 'RINGBACK N' 'TIMEOUT 10' 'SENDFILE D:\OUT\FROMHOST.BIN' >"$work/host/BIN/VORNHOST.CFG"
printf '%s\r\n' "${side_settings[@]}" 'SENDTIME NOW' 'NUMBER 555 0100' 'SENDFILE D:\OUT\*.*' \
  >"$work/call/BIN/VORNCALL.CFG"

# The phone line: Vorn Host on 5550100, Vorn Call on 5550199.
start_modem "${fast_line[@]}" ${speed:+--speed "$speed"} --log "$work/modem.log" 5550100="$work/host.tty" 5550199="$work/call.tty"

# A terminal for each program: a plain shell in its tree.
for side in host call; do program_terminal "e2e:$side" "$work/$side" "$work/$side.tty"; done

tm send-keys -t e2e:host "./BIN/vornhost; echo host-ended-\$?" Enter
wait_on e2e:host 'Monitoring line \(ESC - quit\)' "Vorn Host's monitoring status"

# One call: Vorn Call runs to its end, Vorn Host counts it as data call $1
# and watches the line again. DTR drops right after the session (on a pty the
# kit's hang-up), so no late ring may come or be answered as another call:
# monitoring for longer than a ring takes to follow the one before shows
# none does.
# $2: the exit status Vorn Call ends with (default 0).
host_rings=' 5550100 \* ring '
one_call() {
  local rings
  tm send-keys -t e2e:call "clear; ./BIN/vorncall; echo call-ended-\$?" Enter
  wait_on e2e:call 'CALLING: *5550100' "the number on Vorn Call's screen"
  wait_on e2e:call "^call-ended-${2:-0}\$" "the end of Vorn Call" 90
  wait_on e2e:host "Data Calls +- +$1 " "data call $1 counted" 20
  wait_on e2e:host 'Monitoring line \(ESC - quit\)' "Vorn Host monitoring again" 30
  rings=$(lines_in "$work/modem.log" "$host_rings")
  sleep $((ring_every + 1))
  [ "$(lines_in "$work/modem.log" "$host_rings")" = "$rings" ] || fail "the host's line rang after the call"
  screen e2e:host | grep -Eq 'Monitoring line \(ESC - quit\)' || fail "Vorn Host left monitoring after the call"
  screen e2e:host | grep -Eq 'Voice Calls +- +0 ' || fail "a voice call was counted"
  screen e2e:host | grep -Eq "Data Calls +- +$1 " || fail "not $1 data calls counted"
  screen e2e:host | grep -Eq 'Aborted Calls +- +0 ' || fail "an aborted call was counted"
}

one_call 1
# The files crossed both ways, byte for byte.
cmp -s "$work/host/OUT/FROMHOST.BIN" "$work/call/IN/FROMHOST.BIN" || fail "FROMHOST.BIN did not arrive whole"
cmp -s "$work/call/OUT/FROMCALL.BIN" "$work/host/IN/FROMCALL.BIN" || fail "FROMCALL.BIN did not arrive whole"
cmp -s "$work/call/OUT/NOTE.TXT" "$work/host/IN/NOTE.TXT" || fail "NOTE.TXT did not arrive whole"

# A second call to the same Vorn Host runs the same transfer command: what the
# other side already has is skipped, a new file crosses, and one is refused (a
# directory of its name is in the way), which the transfer program reports as
# a failure: both logs say so and Vorn Call ends with status 1.
second=$((small * 2 / 3))
head -c $second /dev/urandom >"$work/call/OUT/SECOND.BIN"
printf 'refuse\r\n' >"$work/call/OUT/REFUSED.TXT"
mkdir "$work/host/IN/REFUSED.TXT"
one_call 2 1
cmp -s "$work/call/OUT/SECOND.BIN" "$work/host/IN/SECOND.BIN" || fail "SECOND.BIN did not arrive whole"
cmp -s "$work/call/OUT/FROMCALL.BIN" "$work/host/IN/FROMCALL.BIN" || fail "FROMCALL.BIN changed on the second call"

# The logs, times taken off: the lines of each program in order, and between
# "Sending ... via HSLink" and the next, one line per file from the transfer
# program (in the order the files ended, so sorted here).
is_file_line='^(Sent|Received|Sending|Receiving) [^ ]+ [0-9]+ bytes at'
story() {
  local line block=()
  while IFS= read -r line; do
    if [[ $line =~ $is_file_line ]]; then block+=("$line"); continue; fi
    [ ${#block[@]} -gt 0 ] && printf '%s\n' "${block[@]}" | LC_ALL=C sort
    block=()
    printf '%s\n' "$line"
  done
  [ ${#block[@]} -gt 0 ] && printf '%s\n' "${block[@]}" | LC_ALL=C sort
  return 0
}
lines_of() {
  tr -d '\r' <"$work/$1/LOG/Vorn.log" | grep -v '^$' |
    sed -E 's/ [0-9]{2}:[0-9]{2}:[0-9]{2}( on .*)?$//; s/ at [0-9]{2}:[0-9]{2}:[0-9]{2}/ at/; s/^Session of [0-9]+ s:/Session of N s:/' |
    story
}
expect_log() {
  local side=$1 expected
  shift
  expected=$(printf '%s\n' "$@" | story)
  [ "$(lines_of "$side")" = "$expected" ] || fail "the $side log is not as expected: $(lines_of "$side")"
}
skipped_there=' skipped: exists on the far side (no OVERWRITE Y)'
skipped_here=' skipped: exists (no OVERWRITE Y)'
expect_log call 'VornCall log opened at' 'Calling 5550100 at' 'Connected at' 'Sending D:\OUT\*.* via HSLink' \
  "Received FROMHOST.BIN $big bytes at" "Sent FROMCALL.BIN $small bytes at" 'Sent NOTE.TXT 13 bytes at' \
  'Session of N s: 2 sent, 1 received, 0 skipped, 0 failed at' 'Log closed at' \
  'VornCall log opened at' 'Calling 5550100 at' 'Connected at' 'Sending D:\OUT\*.* via HSLink' \
  "Receiving FROMHOST.BIN $big bytes at$skipped_here" "Sending FROMCALL.BIN $small bytes at$skipped_there" \
  "Sending NOTE.TXT 13 bytes at$skipped_there" "Sent SECOND.BIN $second bytes at" \
  'Sending REFUSED.TXT 8 bytes at failed: the far side cannot store it' \
  'Session of N s: 1 sent, 0 received, 3 skipped, 1 failed at' 'Transfer failed with status 1 at' 'Log closed at'
host_call=('Data call answered at' 'Connected at  38400 at' 'Sending D:\OUT\FROMHOST.BIN via HSLink')
expect_log host 'VornHost log opened at' "${host_call[@]}" \
  "Sent FROMHOST.BIN $big bytes at" "Received FROMCALL.BIN $small bytes at" 'Received NOTE.TXT 13 bytes at' \
  'Session of N s: 1 sent, 2 received, 0 skipped, 0 failed at' "${host_call[@]}" \
  "Sending FROMHOST.BIN $big bytes at$skipped_there" "Receiving FROMCALL.BIN $small bytes at$skipped_here" \
  "Receiving NOTE.TXT 13 bytes at$skipped_here" "Received SECOND.BIN $second bytes at" \
  'Receiving REFUSED.TXT 8 bytes at failed: a directory of that name is in the way' \
  'Session of N s: 0 sent, 1 received, 3 skipped, 1 failed at' 'Transfer failed with status 1 at'

# ESC ends Vorn Host in order.
tm send-keys -t e2e:host Escape
wait_on e2e:host '^host-ended-0' "the end of Vorn Host"
tr -d '\r' <"$work/host/LOG/Vorn.log" | grep -q '^Log closed at ' || fail "Vorn Host's log was not closed"
echo "PASS"
