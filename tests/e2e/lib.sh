# What the end-to-end tests and the benchmarks share: a work directory and a
# tmux server of their own, cleaned up at the end; the virtual phone line;
# 80 x 25 terminals for the programs; waiting for a text on a screen.
#
#   . tests/e2e/lib.sh; e2e_begin NAME     (needs $bin, the programs' directory)
#
# A script may define cleanup_more (run first at the end) and its own fail
# (called when a wait runs out) after sourcing this.

# The scripts' own tools (grep, sed, tmux) read the frames and arrows as UTF-8
# whatever locale the caller had, none in cron, containers or env -i. C.UTF-8
# is built into Debian's C library, without the locales package.
export LC_ALL=C.UTF-8

# The status with which a script tells ctest that it could not run.
readonly e2e_skip=77
# Says why the script cannot run here and ends it as skipped, never as passed.
skip() {
  echo "SKIP: $*"
  exit $e2e_skip
}
# Skips the script unless every command named is on the PATH.
need_commands() {
  local c
  for c in "$@"; do command -v "$c" >/dev/null || skip "$c is not installed"; done
}

# $bin, the programs' directory (DIR, the script's argument, made absolute),
# with each PROGRAM named there; ends the script when one is missing.
#
#   e2e_bin DIR PROGRAM...
e2e_bin() {
  [ -n "${1-}" ] || { echo "usage: $(basename "$0") BIN_DIR"; exit 1; }
  bin=$(cd "$1" && pwd) || exit 1
  shift
  local prog
  for prog in "$@"; do
    [ -x "$bin/$prog" ] || { echo "FAIL: $bin/$prog is missing"; exit 1; }
  done
}

# The work directory $work, the tmux server vorn-NAME-<pid> (reached with tm)
# and the cleanup at the end.
e2e_begin() {
  work=$(mktemp -d)
  sock="vorn-$1-$$"
  # The ports' lock files in a directory of the test's own: none of another
  # run's (or a stale one whose process number came back) can stand in its way.
  export VORN_LOCK_DIR=$work/lock
  mkdir -p "$VORN_LOCK_DIR"
  modem_pids=()
  # Other processes a script starts in the background, ended at the end too.
  pids=()
  trap e2e_cleanup EXIT
}
tm() { tmux -L "$sock" "$@"; }
cleanup_more() { :; }
e2e_cleanup() {
  cleanup_more
  tm kill-server 2>/dev/null
  local p
  for p in "${pids[@]}" "${modem_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  # A program the ended terminals ran may still be writing its last lines.
  for _ in $(seq 20); do rm -rf "$work" 2>/dev/null && return; sleep 0.1; done
  rm -rf "$work"
}

# The tmux target a screen is read from when none is named.
screen_target=e2e
screen() { tm capture-pane -p -t "${1:-$screen_target}"; }
# What a failure shows besides its reason: the screens of the tmux targets in
# fail_screens (the screen read when none is named, unless a script sets it)
# and the files below $work in fail_files.
fail_files=()
fail() {
  echo "FAIL: $*"
  local targets=("$screen_target") target file
  declare -p fail_screens >/dev/null 2>&1 && targets=("${fail_screens[@]}")
  for target in "${targets[@]}"; do
    echo "--- $target screen:"
    screen "$target" 2>/dev/null
  done
  for file in "${fail_files[@]}"; do
    echo "--- $file:"
    tr -d '\r' 2>/dev/null <"$work/$file"
  done
  exit 1
}

# Runs COMMAND... every tenth of a second until it succeeds, for up to
# SECONDS; fails with WHAT when it never does.
#
#   wait_until WHAT SECONDS COMMAND...
wait_until() {
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what"
}
screen_has() { screen "$1" | grep -Eq -- "$2"; }
file_has() { grep -Eq -- "$2" "$1" 2>/dev/null; }

lines_in() { grep -Ec -- "$2" "$1" 2>/dev/null; }
has_lines() { [ "$(lines_in "$1" "$2")" -ge "$3" ]; }

# Waits up to SECONDS (default 20) for a text (an extended regular
# expression) on the screen of TARGET; fails naming what did not appear.
wait_on() { wait_until "$3 did not appear on $1" "${4:-20}" screen_has "$1" "$2"; }
# The same on the screen read when none is named.
wait_for() { wait_on "$screen_target" "$@"; }
# The same in FILE, for what a program writes there while it runs.
wait_in_file() { wait_until "$3 did not appear in $1" "${4:-20}" file_has "$1" "$2"; }
# Waits up to SECONDS (default 20) until N lines of FILE hold a text (an
# extended regular expression); lines_in FILE TEXT counts them now.
#
#   wait_lines FILE TEXT N WHAT [SECONDS]
wait_lines() { wait_until "$4 (not $3 lines with $2 in $1)" "${5:-20}" has_lines "$1" "$2" "$3"; }

# The line's pace in the tests, as in the unit tests: a ring of a second every
# three seconds and 0.3 s from ATA to CONNECT (vornmodem's own pace, 2 s of
# ring every 6 s and 3 s to connect, is what the demo runs on).
ring_on=1 ring_off=2
fast_line=(--cadence "$ring_on,$ring_off" --connect-delay 0.3)
# The longest a ring on that line comes after the one before, in whole seconds.
ring_every=$((ring_on + ring_off))

# vornmodem with these arguments (options, then NUMBER=PORT for each modem),
# its output in $work/modem.out or, after -o, in FILE; returns once every port
# is there, or fails when vornmodem ends first or a port is not there after
# five seconds. With -n it ends that vornmodem and returns 1 in place of
# failing, for a caller that tries again (another TCP port, say).
#
#   start_modem [-o FILE] [-n] VORNMODEM_ARGUMENTS...
start_modem() {
  local out=$work/modem.out try= arg value= ports=() pid
  while :; do
    case ${1-} in
      -o) out=$2; shift 2 ;;
      -n) try=1; shift ;;
      *) break ;;
    esac
  done
  # Every option of vornmodem takes a value (--route's is NUMBER=HOST:PORT,
  # not a port); the rest are NUMBER=PORT.
  for arg in "$@"; do
    if [ -n "$value" ]; then value=
    elif [[ $arg == -* ]]; then value=1
    else ports+=("${arg#*=}")
    fi
  done
  "$bin/vornmodem" "$@" >"$out" 2>&1 &
  pid=$!
  modem_pids+=("$pid")
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    all_there "${ports[@]}" && return 0
    sleep 0.1
  done
  [ -n "$try" ] || fail "vornmodem made no ports: $(cat "$out")"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  unset 'modem_pids[-1]'
  return 1
}
all_there() {
  local p
  for p in "$@"; do [ -e "$p" ] || return 1; done
}

# A clean environment for a program on the line: DIR as drive D:, PORT as COM2,
# and a PATH of its own when one is given.
program_env() {
  echo "env -i HOME=$work PATH=${3:-/usr/bin:/bin} LANG=C.UTF-8 TERM=screen HISTFILE=/dev/null" \
    "VORN_DRIVE_D=$1 VORN_COM2=$2"
}

# An 80 x 25 terminal running COMMAND in DIR, as tmux target SESSION or
# SESSION:WINDOW; the first one starts the server.
open_terminal() {
  local target=$1 dir=$2 command=$3 session=${1%%:*} name=()
  [[ $target == *:* ]] && name=(-n "${target#*:}")
  if tm has-session -t "$session" 2>/dev/null; then
    tm new-window -d -t "$session" "${name[@]}" -c "$dir" "$command"
  else
    tm -f /dev/null new-session -d -s "$session" "${name[@]}" -x 80 -y 25 -c "$dir" "$command"
    tm set-option -g status off
  fi
  tm resize-window -t "$target" -x 80 -y 25 2>/dev/null
}

# The start of a script in which Vorn Host and Vorn Call call each other, each
# in a terminal of its own (e2e:host and e2e:call, which a failure shows with
# both logs and the line's): tmux, the work directory, the trees.
#
#   host_and_call_begin NAME
host_and_call_begin() {
  need_commands tmux
  e2e_begin "$1"
  fail_screens=(e2e:host e2e:call)
  fail_files=(host/LOG/Vorn.log call/LOG/Vorn.log modem.log modem.out)
  host_and_call_trees
}

# A plain shell in an 80 x 25 terminal, as tmux target TARGET, for a program
# on the line: DIR as drive D:, PORT as COM2, the speaker off; returns once
# its prompt is there.
#
#   program_terminal TARGET DIR PORT
program_terminal() {
  open_terminal "$1" "$2" "$(program_env "$2" "$3") VORN_SPEAKER=off PS1='e2e\$ ' bash --noprofile --norc -i"
  wait_on "$1" '^e2e\$' "the shell prompt" 10
}

# A program of SIDE, from its tree ($work/SIDE as drive D:, $work/SIDE.tty as
# COM2), headless and with the speaker off.
#
#   run_headless SIDE COMMAND...
run_headless() {
  local side=$1
  shift
  cd "$work/$side" && exec $(program_env "$work/$side" "$work/$side.tty") VORN_DISPLAY=none VORN_SPEAKER=off "$@"
}

# Vorn Host headless in the background ($host_pid, added to pids), then, once
# its modem has answered its set-up in the answering line's transcript
# ANSWER_LOG, Vorn Call to its end; fails unless Vorn Call ends with status 0
# and FROMHOST.BIN and FROMCALL.BIN crossed whole.
#
#   host_then_call ANSWER_LOG
host_then_call() {
  run_headless host ./BIN/vornhost </dev/null >"$work/host.out" 2>&1 &
  host_pid=$!
  pids+=($host_pid)
  wait_in_file "$1" ' 5550100 > OK' "the OK to Vorn Host's set-up" 10
  (run_headless call timeout 120 ./BIN/vorncall) </dev/null >"$work/call.out" 2>&1
  local status=$?
  [ $status = 0 ] || fail "Vorn Call ended with $status"
  cmp -s "$work/host/OUT/FROMHOST.BIN" "$work/call/IN/FROMHOST.BIN" || fail "FROMHOST.BIN did not arrive whole"
  cmp -s "$work/call/OUT/FROMCALL.BIN" "$work/host/IN/FROMCALL.BIN" || fail "FROMCALL.BIN did not arrive whole"
}

# Vorn Host in a directory of its own below DIR (drive D:), the transfer
# program and its configuration beside it, a file to send.
host_tree() {
  mkdir -p "$1/bin" "$1/in" "$1/out"
  cp "$bin/vornhost" "$bin/HSLINK.EXE" "$1/bin/"
  echo hello >"$1/out/A.TXT"
  printf '%s\r\n' 'PROTOCOLPATH D:\BIN' 'RECEIVEDIR D:\IN' 'SENDFILE D:\OUT\A.TXT' \
    'USERAMDRIVE N' >"$1/bin/VORNHOST.CFG"
}

# What Vorn Host and Vorn Call on the line share in their configurations: COM2
# at 38400 bps, the transfer program, receive and log directories of the
# trees below, no RAM drive.
side_settings=('PORT 2' 'BAUD  38400' 'PROTOCOLPATH D:\BIN' 'RECEIVEDIR D:\IN' 'LOG D:\LOG' 'USERAMDRIVE N')

# Vorn Host in $work/host and Vorn Call in $work/call, each a tree of its own
# (drive D:) with the transfer program beside it and receive, send and log
# directories; with --no-programs only the receive, send and log directories
# (for programs run from where they are installed).
host_and_call_trees() {
  local side
  if [ "${1-}" = --no-programs ]; then
    for side in host call; do mkdir -p "$work/$side/IN" "$work/$side/OUT" "$work/$side/LOG"; done
    return
  fi
  for side in host call; do
    mkdir -p "$work/$side/BIN" "$work/$side/IN" "$work/$side/OUT" "$work/$side/LOG"
    cp "$bin/HSLINK.EXE" "$work/$side/BIN/"
  done
  cp "$bin/vornhost" "$work/host/BIN/"
  cp "$bin/vorncall" "$work/call/BIN/"
}

# The CPU a process has used: in clock ticks (utime + stime, fields 14 and
# 15, counted after the command name), and in nanoseconds where the kernel
# keeps scheduler statistics (empty elsewhere).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
cpu_ns() { [ -r "/proc/$1/schedstat" ] && awk '{print $1}' "/proc/$1/schedstat"; }
