#!/usr/bin/env bash
# The demo: builds everything, then Vorn Call calls Vorn Host on a virtual
# phone line on this machine and files cross both ways in one session.
#
#   scripts/demo.sh              build, run, show both programs in tmux
#   scripts/demo.sh --bin DIR    use the programs in DIR, do not build
#   scripts/demo.sh --ring-back  the shared-line setup: Vorn Host keeps
#                                ring-back on, Vorn Call rings once and
#                                calls back (RINGONCE Y)
#
# vornmodem makes a line with two numbers; Vorn Host (RINGBACK N) answers on
# 5550100, Vorn Call (SENDTIME NOW) dials it from 5550199. Each program runs
# from its own tree under a fresh temporary directory, as its drive D:, with
# its configuration beside it. Both run in one tmux session: attached when
# this is a terminal, detached otherwise (CI). When Vorn Call has ended, ESC
# ends Vorn Host, and a summary compares what each side received with what
# the other sent (sizes and SHA-256). Exit status 0 only when every file
# arrived intact (with --ring-back, also only when Vorn Call rang once and
# called back). Nothing is left running; the trees and logs stay.
set -u
cd "$(dirname "$0")/.."
source_dir=$(pwd)

readonly host_number=5550100
readonly call_number=5550199
readonly call_deadline=100   # seconds for the whole call, start to end
readonly end_deadline=15     # seconds for Vorn Host to end after ESC
readonly show_end=4          # seconds the final screens stay up when attached

bin=
ring_back=0
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=${2:?--bin wants a directory}; shift 2 ;;
    --ring-back) ring_back=1; shift ;;
    -h|--help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

if [ -z "$bin" ]; then
  scripts/build.sh || exit 1
  bin=$source_dir/build/bin
fi
bin=$(cd "$bin" && pwd) || exit 1
for prog in vornhost vorncall vornmodem HSLINK.EXE; do
  [ -x "$bin/$prog" ] || { echo "demo.sh: $bin/$prog is missing" >&2; exit 1; }
done
if ! command -v tmux >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq tmux || exit 1
  else
    echo "The demo needs tmux. Run:  sudo apt-get install -y tmux" >&2
    exit 1
  fi
fi

# Our own tmux server: one the user runs already is left alone, and the demo
# may be started from inside it.
unset TMUX
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-demo.XXXXXX")
# The virtual ports' lock files stay with the demo's own tree.
export VORN_LOCK_DIR=$work/lock
mkdir -p "$VORN_LOCK_DIR"
sock="vorn-demo-$$"
tm() { SHELL=/bin/bash tmux -L "$sock" "$@"; }
modem_pid=
driver_pid=
cleanup() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null
  tm kill-server 2>/dev/null
  [ -n "$modem_pid" ] && kill "$modem_pid" 2>/dev/null && wait "$modem_pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- The two trees: program, transfer program, configuration, files to send.

make_tree() {
  local side=$1 program=$2
  mkdir -p "$work/$side/BIN" "$work/$side/IN" "$work/$side/OUT" "$work/$side/LOG"
  cp "$bin/$program" "$bin/HSLINK.EXE" "$work/$side/BIN/"
}
make_tree host vornhost
make_tree call vorncall
cp "$source_dir/README.md" "$work/host/OUT/README.TXT"
head -c 60000 /dev/urandom >"$work/host/OUT/NIGHTLY.BIN"
cp "$source_dir/samples/VORNCALL.CFG" "$work/call/OUT/SAMPLE.CFG"
head -c 40000 /dev/urandom >"$work/call/OUT/REPORT.DAT"

# The installed samples, edited as a user would: the trees' directories.
configure() {
  local sample=$1 side=$2
  shift 2
  sed -e 's/^RECEIVEDIR .*/RECEIVEDIR D:\\IN/' -e 's/^SENDFILE .*/SENDFILE D:\\OUT\\*.*/' \
    -e 's/^LOG .*/LOG D:\\LOG/' -e 's/^; PROTOCOLPATH .*/PROTOCOLPATH D:\\BIN/' "$@" \
    "$source_dir/samples/$sample" >"$work/$side/BIN/$sample"
}
if [ $ring_back = 1 ]; then
  # The shared line: the host's sample as shipped, ring-back on; the caller
  # lets it ring once and calls back.
  configure VORNHOST.CFG host
  configure VORNCALL.CFG call -e "s/^NUMBER .*/NUMBER $host_number/" -e 's/^SENDTIME .*/SENDTIME NOW/' \
    -e 's/^; RINGONCE Y$/RINGONCE Y/'
else
  configure VORNHOST.CFG host -e 's/^; RINGBACK N$/RINGBACK N/'
  configure VORNCALL.CFG call -e "s/^NUMBER .*/NUMBER $host_number/" -e 's/^SENDTIME .*/SENDTIME NOW/'
fi

# --- The phone line.

"$bin/vornmodem" --log "$work/modem.log" "$host_number=$work/host.tty" "$call_number=$work/call.tty" \
  2>"$work/modem.err" &
modem_pid=$!
for _ in $(seq 50); do
  [ -e "$work/host.tty" ] && [ -e "$work/call.tty" ] && break
  sleep 0.1
done
if [ ! -e "$work/call.tty" ]; then
  echo "demo.sh: vornmodem made no ports: $(cat "$work/modem.err")" >&2
  exit 1
fi

# --- The two programs in tmux, side by side when the terminal is wide enough.

# The command of a pane: the program in its tree; its exit status is kept.
pane_command() {
  local side=$1 program=$2
  printf 'cd %q && env VORN_DRIVE_D=%q VORN_COM2=%q VORN_SPEAKER=off ./BIN/%s; echo $? >%q' \
    "$work/$side" "$work/$side" "$work/$side.tty" "$program" "$work/$side.status"
}

attached=0
[ -t 0 ] && [ -t 1 ] && attached=1
cols=161 rows=25
if [ $attached = 1 ]; then
  cols=$(tput cols 2>/dev/null || echo 80)
  rows=$(tput lines 2>/dev/null || echo 25)
  if [ "$cols" -lt 80 ] || [ "$rows" -lt 25 ]; then
    echo "demo.sh: the programs draw 80 x 25; this terminal is $cols x $rows, so parts are cut off" >&2
    sleep 2
  fi
fi
tm -f /dev/null new-session -d -s demo -n vorn -x "$cols" -y "$rows" "$(pane_command host vornhost)"
# No status line: each program has the 25 rows it draws.
tm set-option -g status off
tm set-option -g remain-on-exit on
if [ "$cols" -ge 161 ]; then
  tm split-window -h -d -t demo:vorn "$(pane_command call vorncall)"
  host_pane=demo:vorn.0 call_pane=demo:vorn.1
elif [ "$rows" -ge 51 ]; then
  tm split-window -v -d -t demo:vorn "$(pane_command call vorncall)"
  host_pane=demo:vorn.0 call_pane=demo:vorn.1
else
  tm new-window -d -t demo -n call "$(pane_command call vorncall)"
  host_pane=demo:vorn call_pane=demo:call
  [ $attached = 1 ] && tm display-message -t demo "Vorn Call is in the next window: Ctrl-b n"
fi

# --- Driving the demo.

# Waits up to $2 seconds for the file $1.
wait_file() {
  local file=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    [ -s "$file" ] && return 0
    sleep 0.1
  done
  return 1
}

# The call runs by itself; then ESC ends Vorn Host (SIGTERM if it does not).
drive() {
  local result=0
  if ! wait_file "$work/call.status" "$call_deadline"; then
    echo "Vorn Call did not end within $call_deadline seconds" >"$work/drive.err"
    result=1
  fi
  tm capture-pane -p -t "$call_pane" >"$work/call.screen" 2>/dev/null
  tm send-keys -t "$host_pane" Escape
  if ! wait_file "$work/host.status" "$end_deadline"; then
    echo "Vorn Host did not end on ESC; sent SIGTERM" >>"$work/drive.err"
    pkill -TERM -P "$(tm display-message -p -t "$host_pane" '#{pane_pid}')" vornhost 2>/dev/null
    wait_file "$work/host.status" "$end_deadline" || result=1
  fi
  tm capture-pane -p -t "$host_pane" >"$work/host.screen" 2>/dev/null
  [ $attached = 1 ] && sleep "$show_end"
  tm kill-session -t demo 2>/dev/null
  return $result
}

if [ $attached = 1 ]; then
  drive &
  driver_pid=$!
  tm attach -t demo
  wait "$driver_pid"
  drive_result=$?
  driver_pid=
else
  drive
  drive_result=$?
fi

# --- The summary.

ok=1
[ "$drive_result" = 0 ] || ok=0
[ -s "$work/drive.err" ] && cat "$work/drive.err"

# What $2 received of what $1 sent, one line a file.
report() {
  local from=$1 to=$2 name sent got
  echo "$to received from $from:"
  for sent in "$work/$from/OUT"/*; do
    name=$(basename "$sent")
    got="$work/$to/IN/$name"
    if [ ! -f "$got" ]; then
      printf '  %-12s MISSING\n' "$name"
      ok=0
      continue
    fi
    local sum_sent sum_got verdict=intact
    sum_sent=$(sha256sum <"$sent" | cut -c1-64)
    sum_got=$(sha256sum <"$got" | cut -c1-64)
    if [ "$sum_sent" != "$sum_got" ]; then
      verdict=DAMAGED
      ok=0
    fi
    printf '  %-12s %8d bytes  sha256 %s  %s\n' "$name" "$(stat -c %s "$got")" "$sum_got" "$verdict"
  done
}

echo
if [ $ring_back = 1 ]; then
  echo "Vorn demo on a shared line: Vorn Call ($call_number) let Vorn Host ($host_number) ring once" \
    "and called back."
  # The ring-back happened: the caller's log has it, the host answered no first ring.
  if tr -d '\r' <"$work/call/LOG/Vorn.log" | grep -q '^Rang once at '; then
    echo "Vorn Call rang once at $(tr -d '\r' <"$work/call/LOG/Vorn.log" | sed -n 's/^Rang once at //p' | head -1)."
  else
    echo "Vorn Call did not ring once and call back." >&2
    ok=0
  fi
  if tr -d '\r' <"$work/host/LOG/Vorn.log" | grep -q '^Voice call at '; then
    echo "Vorn Host took the first call for a voice call." >&2
    ok=0
  fi
else
  echo "Vorn demo: Vorn Call ($call_number) called Vorn Host ($host_number)."
fi
echo "Vorn Call ended with status $(cat "$work/call.status" 2>/dev/null || echo '(none)')," \
  "Vorn Host with status $(cat "$work/host.status" 2>/dev/null || echo '(none)')."
for status in "$work/call.status" "$work/host.status"; do
  [ "$(cat "$status" 2>/dev/null)" = 0 ] || ok=0
done
report call host
report host call
echo "Logs:    $work/host/LOG/Vorn.log"
echo "         $work/call/LOG/Vorn.log"
echo "Line:    $work/modem.log (what the modems were told and answered)"
echo "Screens: $work/host.screen, $work/call.screen (as the programs ended)"
echo "Remove it all with: rm -rf $work"
if [ $ok = 1 ]; then
  echo "Every file arrived intact."
  exit 0
fi
echo "Some file did not arrive intact, or a program did not end in order." >&2
exit 1
