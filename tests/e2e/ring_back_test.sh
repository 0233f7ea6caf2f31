#!/usr/bin/env bash
# Vorn Call with RINGONCE Y calls Vorn Host with ring-back on (its default),
# the real programs in their own terminals (tmux windows) on two lines of one
# vornmodem: the shared-line setup. Vorn Call lets the host ring once, hangs
# up (at its RINGING, well before the next ring) and calls back; Vorn Host
# takes the call back for a data call and answers it. Files cross both ways,
# Vorn Host counts one data call and no voice call, and both logs hold their
# lines in order.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornmodem HSLINK.EXE
host_and_call_begin ringback
head -c 40000 /dev/urandom >"$work/host/OUT/FROMHOST.BIN"
head -c 20000 /dev/urandom >"$work/call/OUT/FROMCALL.BIN"

# No RINGBACK line: the host keeps the convention.
printf '%s\r\n' "${side_settings[@]}" 'SENDFILE D:\OUT\FROMHOST.BIN' >"$work/host/BIN/VORNHOST.CFG"
printf '%s\r\n' "${side_settings[@]}" 'SENDTIME NOW' 'NUMBER 555 0100' 'RINGONCE Y' 'SENDFILE D:\OUT\*.*' \
  >"$work/call/BIN/VORNCALL.CFG"

start_modem "${fast_line[@]}" --log "$work/modem.log" 5550100="$work/host.tty" 5550199="$work/call.tty"
for side in host call; do program_terminal "e2e:$side" "$work/$side" "$work/$side.tty"; done

tm send-keys -t e2e:host "./BIN/vornhost; echo host-ended-\$?" Enter
wait_on e2e:host 'Monitoring line \(ESC - quit  F1 - Answer next ring\)' "Vorn Host's ring-back monitoring status"

tm send-keys -t e2e:call "clear; ./BIN/vorncall; echo call-ended-\$?" Enter
wait_on e2e:call 'Calling back in 15 seconds\.\.\.' "Vorn Call's wait before the call back"
wait_on e2e:host 'Waiting for Data call' "Vorn Host waiting for the call back" 15
wait_on e2e:call '^call-ended-0' "the end of Vorn Call" 90
wait_on e2e:host 'Data Calls +- +1 ' "the data call counted" 20
wait_on e2e:host 'Monitoring line \(ESC' "Vorn Host monitoring again" 30
screen e2e:host | grep -Eq 'Voice Calls +- +0 ' || fail "a voice call was counted"
screen e2e:host | grep -Eq 'Aborted Calls +- +0 ' || fail "an aborted call was counted"

cmp -s "$work/host/OUT/FROMHOST.BIN" "$work/call/IN/FROMHOST.BIN" || fail "FROMHOST.BIN did not arrive whole"
cmp -s "$work/call/OUT/FROMCALL.BIN" "$work/host/IN/FROMCALL.BIN" || fail "FROMCALL.BIN did not arrive whole"

# Two calls, each rang the host once: the first was given up at its RINGING,
# the call back answered at its first ring.
rings=$(awk '/5550199 \* dial /{call++} /5550100 \* ring /{n[call]++} END{print call, n[1], n[2]}' "$work/modem.log")
[ "$rings" = "2 1 1" ] || fail "calls and rings (calls, rings of the first, of the second): $rings"

# The programs' own lines; the transfer program's line per file, in the order
# the files ended, apart.
file_line='^(Sent|Received) [^ ]+ [0-9]+ bytes at '
lines_of() { tr -d '\r' <"$work/$1/LOG/Vorn.log" | grep -v '^$' | grep -Ev "$file_line" | sed 's/ [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\( on .*\)\{0,1\}$//; s/^Session of [0-9]* s:/Session of N s:/'; }
files_of() { tr -d '\r' <"$work/$1/LOG/Vorn.log" | grep -E "$file_line" | sed 's/ at [0-9:]*$//' | LC_ALL=C sort | tr '\n' ' '; }
[ "$(files_of call)" = "Received FROMHOST.BIN 40000 bytes Sent FROMCALL.BIN 20000 bytes " ] ||
  fail "Vorn Call's log has not the files: $(files_of call)"
[ "$(files_of host)" = "Received FROMCALL.BIN 20000 bytes Sent FROMHOST.BIN 40000 bytes " ] ||
  fail "Vorn Host's log has not the files: $(files_of host)"
call_run=$'VornCall log opened at\nCalling 5550100 at\nRang once at\nCalling 5550100 at\nConnected at\nSending D:\\OUT\\*.* via HSLink\nSession of N s: 1 sent, 1 received, 0 skipped, 0 failed at\nLog closed at'
[ "$(lines_of call)" = "$call_run" ] || fail "Vorn Call's log is not as expected: $(lines_of call)"
host_run=$'VornHost log opened at\nData call answered at\nConnected at  38400 at\nSending D:\\OUT\\FROMHOST.BIN via HSLink\nSession of N s: 1 sent, 1 received, 0 skipped, 0 failed at'
[ "$(lines_of host)" = "$host_run" ] || fail "Vorn Host's log is not as expected: $(lines_of host)"

tm send-keys -t e2e:host Escape
wait_on e2e:host '^host-ended-0' "the end of Vorn Host"
echo "PASS"
