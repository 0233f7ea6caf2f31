#!/usr/bin/env bash
# vornhost in a real terminal (tmux): the status screen appears with its title
# and frames, the clock runs, ESC ends it and the shell gets its terminal back
# exactly as it was.
set -u

. "$(dirname "$0")/lib.sh"
e2e_bin "${1-}" vornhost vornmodem
need_commands tmux
e2e_begin e2e

row() { screen | sed -n "${1}p"; }
row_has() { row "$1" | grep -Eq -- "$2"; }
# Waits for a text (an extended regular expression) on row N of the screen.
wait_row() { wait_until "$3 is not on row $1" 10 row_has "$1" "$2"; }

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
# The windows open one after the other.
wait_row 1 '◄ Vorn Host v1\.30' "the title bar"
wait_row 1 '^╓' "the frame corner at the start of the title bar"
wait_row 1 '►╖$' "the title triangle and the corner at the end of the title bar"
wait_row 25 '^╙─*╜$' "the bottom frame"
wait_row 3 '╓─*╖' "the line-settings window's frame"
wait_row 19 'Receiving' "the Receiving divider"
wait_for 'Sending' "the Sending title"

# The clock on row 6: hh:mm:ss with am or pm, and it runs.
clock_re='[ 1][0-9]:[0-5][0-9]:[0-5][0-9][ap]m'
wait_row 6 "$clock_re" "the clock"
first=$(row 6 | grep -Eo "$clock_re")
clock_moved() { [ "$(row 6 | grep -Eo "$clock_re")" != "$first" ]; }
wait_until "the clock stands at $first" 4 clock_moved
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
