#!/usr/bin/env bash
# The demo, headless as in CI: it ends by itself within two minutes with
# status 0, every file intact on both sides, and leaves nothing running.
# With a transfer program that moves nothing, it reports the files missing
# and exits non-zero. Its second run, --ring-back, does the same on the
# shared-line setup.
set -u
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/tests/e2e/lib.sh"
e2e_bin "${1-}" vornhost vorncall vornmodem HSLINK.EXE
need_commands tmux
scratch=$(mktemp -d)
out=
works=()
# A demo still running when the script ends (a check failed) is ended.
cleanup() {
  local pid_file
  for pid_file in "$scratch"/*.pid; do
    [ -e "$pid_file" ] && [ ! -e "${pid_file%.pid}.result" ] && kill "$(cat "$pid_file")" 2>/dev/null
  done
  wait
  rm -rf "$scratch" "${works[@]}"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -n "$out" ] && cat "$out"; exit 1; }

# Starts the demo NAME on the programs in $2, with the options after them, in
# the background: the demos run at once, each on a line of its own.
start_demo() {
  local name=$1 programs=$2
  shift 2
  (
    begun=$SECONDS
    # The demo's own process id names its tmux server.
    timeout 150 bash -c 'echo $$ >"$0"; exec "$@"' "$scratch/$name.pid" \
      "$source_dir/scripts/demo.sh" --bin "$programs" "$@" </dev/null >"$scratch/$name.out" 2>&1
    echo "$? $((SECONDS - begun))" >"$scratch/$name.result"
  ) &
  demo_runs[$name]=$!
}

# Waits for the demo NAME to end; sets out, status, elapsed, work.
finish_demo() {
  local name=$1 demo_pid
  wait "${demo_runs[$name]}"
  out=$scratch/$name.out
  read -r status elapsed <"$scratch/$name.result"
  demo_pid=$(cat "$scratch/$name.pid")
  work=$(sed -n 's/^Logs: *\(.*\)\/host\/LOG\/Vorn.log$/\1/p' "$out")
  [ -n "$work" ] && works+=("$work")
  [ -n "$work" ] && [ -d "$work" ] || fail "the summary does not say where the logs are"
  # Nothing of it still runs: its tmux server, the line, the programs.
  tmux -L "vorn-demo-$demo_pid" has-session 2>/dev/null && fail "the demo's tmux session is still there"
  local pid
  for pid in $(pgrep -x vornmodem; pgrep -x vornhost; pgrep -x vorncall); do
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$work" && fail "process $pid still runs"
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
      "$work"/*) fail "process $pid still runs in $work" ;;
    esac
  done
}

# The same programs with a transfer program that gives up at once.
mkdir "$scratch/bin"
cp "$bin/vornhost" "$bin/vorncall" "$bin/vornmodem" "$scratch/bin/"
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/HSLINK.EXE"
chmod +x "$scratch/bin/HSLINK.EXE"

declare -A demo_runs
start_demo plain "$bin"
start_demo ring-back "$bin" --ring-back
start_demo nothing-crossed "$scratch/bin"

finish_demo plain
[ $status = 0 ] || fail "the demo ended with $status"
[ $elapsed -le 120 ] || fail "the demo took $elapsed seconds"
[ "$(grep -c ' intact$' "$out")" = 4 ] || fail "not four files reported intact"
grep -q '^Every file arrived intact\.$' "$out" || fail "no verdict"
for log in host/LOG/Vorn.log call/LOG/Vorn.log; do
  tr -d '\r' <"$work/$log" | grep -q '^Log closed at ' || fail "$log was not closed"
done
echo "demo: $elapsed s"

finish_demo ring-back
[ $status = 0 ] || fail "the ring-back demo ended with $status"
[ $elapsed -le 120 ] || fail "the ring-back demo took $elapsed seconds"
[ "$(grep -c ' intact$' "$out")" = 4 ] || fail "not four files reported intact on the shared line"
grep -q '^Vorn Call rang once at ' "$out" || fail "the ring-back demo does not say it rang once"
tr -d '\r' <"$work/host/LOG/Vorn.log" | grep -q '^Data call answered at ' || fail "Vorn Host answered no data call"
echo "ring-back demo: $elapsed s"

finish_demo nothing-crossed
[ $status = 1 ] || fail "a demo in which nothing crossed ended with $status"
[ "$(grep -c ' MISSING$' "$out")" = 4 ] || fail "not four files reported missing"
grep -q 'intact\.$' "$out" && fail "a failed demo says every file is intact"
echo "PASS"
