#!/usr/bin/env bash
# The four programs answer --help and --version as Linux programs do, with no
# terminal at all: the text on standard output, nothing on standard error,
# exit status 0, nothing read or opened. vornmodem's options take the
# --name=value form too, and a value out of range names its limits plainly.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornlink HSLINK.EXE vornmodem
e2e_begin cli

# Run in an empty directory, input from nowhere, output to files.
cd "$work"
run() { "$@" </dev/null >"$work/out" 2>"$work/err"; }
for prog in vornhost vorncall vornlink HSLINK.EXE vornmodem; do
  name=$prog
  [ "$prog" = HSLINK.EXE ] && name=vornlink
  run "$bin/$prog" --help || fail "$prog --help ended with $?"
  grep -qi "^usage: $name" "$work/out" || fail "$prog --help: $(head -3 "$work/out")"
  [ -s "$work/err" ] && fail "$prog --help said on standard error: $(cat "$work/err")"
  run "$bin/$prog" --version || fail "$prog --version ended with $?"
  [ "$(cat "$work/out")" = "$name (Vorn) 1.30" ] || fail "$prog --version: $(cat "$work/out")"
  [ -s "$work/err" ] && fail "$prog --version said on standard error: $(cat "$work/err")"
done
[ -z "$(ls -A "$work" | grep -v '^out$\|^err$\|^lock$')" ] || fail "--help or --version left files: $(ls "$work")"

# vornmodem: --name=value works, a bad value is refused with its plain limits.
run "$bin/vornmodem" --speed=9600 --seconds=0.3 5550100="$work/line" || fail "--speed=9600 was not taken: $(cat "$work/err")"
run "$bin/vornmodem" --speed 9 5550100="$work/line"
[ $? = 2 ] || fail "a speed of 9 was not refused with status 2"
grep -qx "vornmodem: --speed wants a number from 50 to 10000000, not '9'" "$work/err" || fail "the refusal: $(cat "$work/err")"
run "$bin/vornmodem" --seed=-1 5550100="$work/line"
grep -qx "vornmodem: --seed wants a number from 0 to 1000000000000000, not '-1'" "$work/err" ||
  fail "the refusal: $(cat "$work/err")"
echo "PASS"
