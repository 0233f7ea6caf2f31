#!/usr/bin/env bash
# vornlink for real: two of them on a pair of pseudo-terminals joined by a
# paced relay, one showing its progress in a terminal (tmux). Files cross both
# ways and are byte-identical, the terminal shows both directions and the
# summary; bad usage ends with status 2.
set -u
bin=${1:?usage: vornlink_test.sh BIN_DIR}
bin=$(cd "$bin" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
relay=$here/../../bench/pacerelay.py
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 0; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 0; }

work=$(mktemp -d)
sock="vorn-link-$$"
tm() { tmux -L "$sock" "$@"; }
cleanup() { tm kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  tm capture-pane -p -t e2e 2>/dev/null
  cat "$work"/*.log 2>/dev/null
  exit 1
}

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
tm new-session -d -s e2e -x 100 -y 30 \
  "cd $work && python3 $relay --bps 400000 --log-b $work/b.log --inherit-a \
   --a '$bin/HSLINK.EXE -@ -P2 -UC:/A/IN -S2048 -W0 C:/A/OUT/*.*' \
   --b '$bin/vornlink -@ -P2 -UC:/B/IN -S2048 -W0 C:/B/OUT/BACK.BIN' --report $work/relay.out; sleep 60"
for _ in $(seq 300); do
  grep -q "^b status" "$work/relay.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "^a status 0" "$work/relay.out" || fail "side A did not end with 0: $(cat $work/relay.out)"
grep -q "^b status 0" "$work/relay.out" || fail "side B did not end with 0"
for f in ONE.BIN TWO.TXT EMPTY.TXT; do cmp -s "$work/A/OUT/$f" "$work/B/IN/$f" || fail "$f differs"; done
cmp -s "$work/B/OUT/BACK.BIN" "$work/A/IN/BACK.BIN" || fail "BACK.BIN differs"
screen=$(tm capture-pane -p -t e2e)
echo "$screen" | grep -Eq "^Send .* cps" || fail "no progress line for sending"
echo "$screen" | grep -Eq "^Recv .* cps" || fail "no progress line for receiving"
echo "$screen" | grep -q "received BACK.BIN .* 200000 bytes: done" || fail "no summary"
[ -n "${SHOW:-}" ] && echo "$screen"
echo "PASS"
