#!/usr/bin/env bash
# vornlink for real: two of them on a pair of pseudo-terminals joined by a
# paced relay, one showing its progress in a terminal (tmux). Files cross both
# ways and are byte-identical, the terminal shows both directions and the
# summary; bad usage ends with status 2.
set -u
here=$(cd "$(dirname "$0")" && pwd)
relay=$here/../../bench/pacerelay.py

. "$here/lib.sh"
e2e_bin "${1-}" vornlink HSLINK.EXE
need_commands tmux python3
e2e_begin link
fail_files=(b.log relay.out)

mkdir -p "$work/A/OUT" "$work/A/IN" "$work/B/OUT" "$work/B/IN"
head -c 300000 /dev/urandom >"$work/A/OUT/ONE.BIN"
head -c 123 /dev/urandom >"$work/A/OUT/TWO.TXT"
: >"$work/A/OUT/EMPTY.TXT"
head -c 200000 /dev/urandom >"$work/B/OUT/BACK.BIN"
export VORN_DRIVE_C=$work

# Bad usage: status 2 and a message, before anything is sent.
for args in "-P2 -UC:/A/IN -S1000" "-P2 -UC:/NOWHERE -S2048" "-P2 -UC:/A/IN -Z"; do
  out=$("$bin/HSLINK.EXE" $args 2>&1)
  [ $? -eq 2 ] || fail "HSLINK.EXE $args: status not 2"
  [ -n "$out" ] || fail "HSLINK.EXE $args: no message"
done

# Both ways at once, side A in a terminal.
tm -f /dev/null new-session -d -s e2e -x 100 -y 30 \
  "cd $work && python3 $relay --bps 400000 --log-b $work/b.log --inherit-a \
   --a '$bin/HSLINK.EXE -@ -P2 -UC:/A/IN -S2048 -W0 C:/A/OUT/*.*' \
   --b '$bin/vornlink -@ -P2 -UC:/B/IN -S2048 -W0 C:/B/OUT/BACK.BIN' --report $work/relay.out; sleep 60"
wait_in_file "$work/relay.out" '^b status' "side B's end" 30
wait_in_file "$work/relay.out" '^a status' "side A's end" 5
grep -q "^a status 0" "$work/relay.out" || fail "side A did not end with 0: $(cat $work/relay.out)"
grep -q "^b status 0" "$work/relay.out" || fail "side B did not end with 0"
for f in ONE.BIN TWO.TXT EMPTY.TXT; do cmp -s "$work/A/OUT/$f" "$work/B/IN/$f" || fail "$f differs"; done
cmp -s "$work/B/OUT/BACK.BIN" "$work/A/IN/BACK.BIN" || fail "BACK.BIN differs"
# Side A's terminal, once what it wrote last has reached it.
wait_for "received BACK.BIN .* 200000 bytes: done" "the summary"
wait_for "^Send .* cps" "the progress line for sending"
wait_for "^Recv .* cps" "the progress line for receiving"
[ -n "${SHOW:-}" ] && screen
echo "PASS"
