#!/usr/bin/env bash
# vornhost in a real terminal (tmux): the status screen appears with its title
# and frames, the clock runs, ESC ends it and the shell gets its terminal back
# exactly as it was.
set -u
bin=${1:?usage: vornhost_screen_test.sh BIN_DIR}
bin=$(cd "$bin" && pwd)
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 0; }

. "$(dirname "$0")/lib.sh"
e2e_begin e2e

row() { screen | sed -n "${1}p"; }

host_tree "$work"
# COM2 (the configuration's default port) is a virtual modem on a phone line of its own.
start_modem 5551000="$work/com2"

cat >"$work/rc" <<'EOF'
PS1='e2e$ '
EOF
open_terminal e2e "$work" "$(program_env "$work" "$work/com2") bash --noprofile --rcfile $work/rc -i"
size=$(tm display-message -p -t e2e '#{pane_width}x#{pane_height}')
[ "$size" = "80x25" ] || fail "the pane is $size, not 80x25"
wait_for '^e2e\$' "the shell prompt"

tm send-keys -t e2e "stty -a >before.txt; $work/bin/vornhost; stty -a >after.txt; echo ended-\$?" Enter

# The title on row 1, between the triangles of the title bar, and the frames.
wait_for 'Vorn Host v1\.30' "the title"
sleep 1  # the opening animation
row 1 | grep -q '◄ Vorn Host v1\.30' || fail "row 1 is not the title bar: $(row 1)"
row 1 | grep -q '^╓' || fail "row 1 does not begin with the frame corner"
row 1 | grep -q '►╖$' || fail "row 1 does not end with the title triangle and the corner"
row 25 | grep -q '^╙─*╜$' || fail "row 25 is not the bottom frame: $(row 25)"
row 3 | grep -q '╓─*╖' || fail "the line-settings window has no frame on row 3"
row 19 | grep -q 'Receiving' || fail "no Receiving divider on row 19: $(row 19)"
screen | grep -q 'Sending' || fail "no Sending title"

# The clock on row 6: hh:mm:ss with am or pm, and it runs.
clock_re='[ 1][0-9]:[0-5][0-9]:[0-5][0-9][ap]m'
first=$(row 6 | grep -Eo "$clock_re") || fail "no clock on row 6: $(row 6)"
second=$first
for _ in $(seq 40); do
  sleep 0.1
  second=$(row 6 | grep -Eo "$clock_re")
  [ "$second" != "$first" ] && break
done
[ "$second" != "$first" ] || fail "the clock stands at $first"
[ "$(tm display-message -p -t e2e '#{cursor_flag}')" = 0 ] || fail "the cursor is not hidden"

# ESC: the closing window, the wipe, and the shell back.
tm send-keys -t e2e Escape
wait_for 'Thanks for using Vorn Host!' "the closing window"
wait_for '^ended-0' "the end of the program"
wait_for '^e2e\$ *$' "the shell prompt after the program"

# The terminal as the shell had it: settings, screen, cursor, keypad mode.
check_terminal_given_back() {
  [ -s "$work/before.txt" ] && [ -s "$work/after.txt" ] || fail "stty did not run"
  cmp -s "$work/before.txt" "$work/after.txt" ||
    fail "the terminal settings differ: $(diff "$work/before.txt" "$work/after.txt")"
  [ "$(tm display-message -p -t e2e '#{alternate_on}')" = 0 ] || fail "still on the program's screen"
  [ "$(tm display-message -p -t e2e '#{cursor_flag}')" = 1 ] || fail "the cursor is still hidden"
  [ "$(tm display-message -p -t e2e '#{keypad_cursor_flag}')" = 0 ] ||
    fail "the cursor keys were left in application mode"
  if screen | grep -q 'Vorn Host'; then fail "the program's screen is still shown"; fi
}
check_terminal_given_back

# SIGTERM ends it in order as well.
rm -f "$work/before.txt" "$work/after.txt"
tm send-keys -t e2e "clear; stty -a >before.txt; $work/bin/vornhost; stty -a >after.txt; echo stopped" Enter
wait_for 'Vorn Host v1\.30' "the title, the second time"
shell=$(tm display-message -p -t e2e '#{pane_pid}')
program=$(ps -o pid= --ppid "$shell" | tr -d ' ')
[ -n "$program" ] || fail "vornhost is not running under the shell"
kill -TERM "$program"
wait_for '^stopped' "the end of the program after SIGTERM"
wait_for '^e2e\$ *$' "the shell prompt after SIGTERM"
check_terminal_given_back

echo "PASS"
