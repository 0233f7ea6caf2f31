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

# The work directory $work, the tmux server vorn-NAME-<pid> (reached with tm)
# and the cleanup at the end.
e2e_begin() {
  work=$(mktemp -d)
  sock="vorn-$1-$$"
  modem_pids=()
  trap e2e_cleanup EXIT
}
tm() { tmux -L "$sock" "$@"; }
cleanup_more() { :; }
e2e_cleanup() {
  cleanup_more
  tm kill-server 2>/dev/null
  local p
  for p in "${modem_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  sleep 0.2  # the line's ports go with vornmodem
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

# Waits up to SECONDS (default 20) for a text (an extended regular
# expression) on the screen of TARGET; fails naming what did not appear.
wait_on() { wait_until "$3 did not appear on $1" "${4:-20}" screen_has "$1" "$2"; }
# The same on the screen read when none is named.
wait_for() { wait_on "$screen_target" "$@"; }
# The same in FILE, for what a program writes there while it runs.
wait_in_file() { wait_until "$3 did not appear in $1" "${4:-20}" file_has "$1" "$2"; }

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

# Vorn Host in a directory of its own below DIR (drive D:), the transfer
# program and its configuration beside it, a file to send.
host_tree() {
  mkdir -p "$1/bin" "$1/in" "$1/out"
  cp "$bin/vornhost" "$bin/HSLINK.EXE" "$1/bin/"
  echo hello >"$1/out/A.TXT"
  printf '%s\r\n' 'PROTOCOLPATH D:\BIN' 'RECEIVEDIR D:\IN' 'SENDFILE D:\OUT\A.TXT' \
    'USERAMDRIVE N' >"$1/bin/VORNHOST.CFG"
}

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
