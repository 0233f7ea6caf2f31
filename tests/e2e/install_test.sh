#!/usr/bin/env bash
# Installs into a temporary prefix and runs the installed programs from there,
# headless: vornmodem makes a line with two numbers, the installed vornhost
# (the sample VORNHOST.CFG beside it, three key lines changed) answers, the
# installed vorncall (its sample beside it) calls at once; HSLINK.EXE is found
# beside the programs as the samples leave it (no PROTOCOLPATH). Files cross both ways; SIGTERM ends
# Vorn Host with its log closed. A second install keeps edited settings.
set -u
. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}"
build=$(dirname "$bin")
[ -f "$build/cmake_install.cmake" ] || { echo "FAIL: $build is not a build directory"; exit 1; }

host_pid=
e2e_begin install
prefix="$work/prefix"
cleanup_more() { [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null; }
fail_screens=()
fail_files=(host.out host/LOG/Vorn.log call/LOG/Vorn.log call.out modem.log modem.out)

cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || fail "cmake --install failed"
for f in bin/vornhost bin/vorncall bin/vornlink bin/HSLINK.EXE bin/vornmodem bin/VORNHOST.CFG bin/VORNCALL.CFG \
  share/vorn/VORNHOST.CFG share/vorn/VORNCALL.CFG share/vorn/vornhost.service share/vorn/vornhost@.service \
  share/man/man1/vornhost.1 share/man/man1/vorncall.1 share/man/man1/vornlink.1 share/man/man1/vornmodem.1 \
  share/man/man5/vorn.cfg.5 \
  share/doc/vorn/README.md; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
if command -v man >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1 "$prefix"/share/man/man5/*.5; do
    man -l "$page" >/dev/null 2>"$work/man.err" && [ ! -s "$work/man.err" ] ||
      fail "$(basename "$page") does not format: $(cat "$work/man.err")"
  done
fi

# The units name the programs where this install put them, and systemd takes
# them (the template as one of its instances).
for unit in vornhost.service vornhost@.service; do
  grep -Eq "^Exec.*[= ]$prefix/bin/vornhost( |\$)" "$prefix/share/vorn/$unit" ||
    fail "$unit does not start $prefix/bin/vornhost"
  grep -q "^Environment=PATH=$prefix/bin:" "$prefix/share/vorn/$unit" || fail "$unit has not $prefix/bin on its PATH"
  grep -q '/usr/local\|@VORN' "$prefix/share/vorn/$unit" && fail "$unit names another prefix or a placeholder"
done
grep -q '^ExecStart=/usr/bin/env /var/lib/vorn/%i/vornhost$' "$prefix/share/vorn/vornhost@.service" ||
  fail "the template does not run each line from its own program directory"
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  cp "$prefix/share/vorn/vornhost@.service" "$work/units/"
  # The copy its instances start from must be there, as after an install.
  for unit in "$prefix/share/vorn/vornhost.service" "$work/units/vornhost@ttyUSB0.service"; do
    systemd-analyze verify "$unit" >"$work/verify.out" 2>&1 || fail "systemd-analyze verify $unit: $(cat "$work/verify.out")"
  done
else
  echo "systemd-analyze is not installed: the units are not verified"
fi

# From here on the programs are the installed ones; each side's tree is its
# drive D:.
bin=$prefix/bin
host_and_call_trees --no-programs
head -c 70000 /dev/urandom >"$work/host/OUT/FROMHOST.BIN"
head -c 50000 /dev/urandom >"$work/call/OUT/FROMCALL.BIN"
# The samples as a user edits them: the directories, and the switches the
# samples show as examples.
set_dirs='s/^RECEIVEDIR .*/RECEIVEDIR D:\\IN/; s/^SENDFILE .*/SENDFILE D:\\OUT\\*.*/; s/^LOG .*/LOG D:\\LOG/'
sed -i -e "$set_dirs" -e 's/^; RINGBACK N$/RINGBACK N/' "$prefix/bin/VORNHOST.CFG"
sed -i -e "$set_dirs" -e 's/^NUMBER .*/NUMBER 555 0100/; s/^SENDTIME .*/SENDTIME NOW/' "$prefix/bin/VORNCALL.CFG"
grep -q '^RINGBACK N$' "$prefix/bin/VORNHOST.CFG" || fail "the host sample has no RINGBACK N example"

start_modem "${fast_line[@]}" --log "$work/modem.log" 5550100="$work/host.tty" 5550199="$work/call.tty"

# Runs a program (in the background, or in a subshell) from another directory, with the prefix only on the PATH: the
# configuration is found beside the executable, not in the working directory.
run() {
  local side=$1
  shift
  cd / && exec $(program_env "$work/$side" "$work/$side.tty" "$prefix/bin:/usr/bin:/bin") VORN_DISPLAY=none \
    VORN_SPEAKER=off "$@"
}
run host vornhost </dev/null >"$work/host.out" 2>&1 &
host_pid=$!
# Vorn Host's modem has answered its set-up before the call comes.
wait_in_file "$work/modem.log" ' 5550100 > OK' "the OK to Vorn Host's set-up" 10
(run call timeout 120 vorncall) </dev/null >"$work/call.out" 2>&1
status=$?
[ $status = 0 ] || fail "the installed vorncall ended with $status"

cmp -s "$work/host/OUT/FROMHOST.BIN" "$work/call/IN/FROMHOST.BIN" || fail "FROMHOST.BIN did not arrive whole"
cmp -s "$work/call/OUT/FROMCALL.BIN" "$work/host/IN/FROMCALL.BIN" || fail "FROMCALL.BIN did not arrive whole"

kill -TERM "$host_pid"
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_until "vornhost did not end on SIGTERM" 10 gone "$host_pid"
wait "$host_pid"
status=$?
host_pid=
[ $status = 0 ] || fail "vornhost ended with $status on SIGTERM"
tr -d '\r' <"$work/host/LOG/Vorn.log" | grep -q '^Log closed at ' || fail "SIGTERM left Vorn Host's log open"
tr -d '\r' <"$work/call/LOG/Vorn.log" | grep -q '^Log closed at ' || fail "Vorn Call's log was not closed"

# A reinstall keeps the settings beside the programs.
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || fail "the second install failed"
grep -q '^SENDTIME NOW$' "$prefix/bin/VORNCALL.CFG" || fail "a reinstall replaced the edited VORNCALL.CFG"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cmp -s "$prefix/share/vorn/VORNCALL.CFG" "$source_dir/samples/VORNCALL.CFG" ||
  fail "the sample in share/vorn is not the shipped one"
echo "PASS"
