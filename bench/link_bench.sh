#!/usr/bin/env bash
# vornlink against ZMODEM (sz/rz from lrzsz) on a line paced at 115200 bps.
#
#   bench/link_bench.sh [BIN_DIR] [BYTES]
#
# Runs, at the same time, each on a line of its own:
#   1. vornlink, BYTES each way at once, clean line
#   2. vornlink, BYTES each way at once, bits flipped 1e-5 and bytes dropped 1e-5
#   3. ZMODEM, BYTES one way, clean line
#   4. ZMODEM, BYTES one way, the same faults
# and reports seconds and efficiency (bytes per second over the line's
# 11520 bytes per second per direction) and whether the files arrived intact.
#
# The line is a call between two virtual modems (vornmodem in BIN_DIR, paced
# data mode with --noise and --drop; times count from CONNECT), or with
# LINE=relay a pair of pseudo-terminals joined by bench/pacerelay.py.
# VORNLINK_OPTS changes vornlink's options (default: -S2048 -W0); RUNS picks
# a subset of "link_clean link_noisy zm_clean zm_noisy".
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../build/bin}
BIN=$(cd "$BIN" && pwd)
BYTES=${2:-4194304}
BPS=115200
BER=1e-5
DROP=1e-5
SEED=7
OPTS=${VORNLINK_OPTS:--S2048 -W0}
LINE_RATE=$((BPS / 10))
RUNS=${RUNS:-link_clean link_noisy zm_clean zm_noisy}
LINE=${LINE:-$([ -x "$BIN/vornmodem" ] && echo modem || echo relay)}
wanted() { case " $RUNS " in *" $1 "*) return 0 ;; esac; return 1; }

# ZMODEM's sz/rz are the benchmarks' own package (installed here as root).
"$HERE/../scripts/deps.sh" bench || exit 2
[ -x "$BIN/vornlink" ] || { echo "no $BIN/vornlink" >&2; exit 2; }

WORK=$(mktemp -d /tmp/linkbench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

setup() {  # dir
  mkdir -p "$1"/A/OUT "$1"/A/IN "$1"/B/OUT "$1"/B/IN
  head -c "$BYTES" /dev/urandom >"$1"/A/OUT/A.BIN
  head -c "$BYTES" /dev/urandom >"$1"/B/OUT/B.BIN
}

# One run: dir, noisy (0/1), stdio (0/1), command of A, command of B (B answers).
# Leaves "status N seconds S" in dir/a.res and dir/b.res.
run_line() {
  local d=$1 noisy=$2 stdio=$3 cmd_a=$4 cmd_b=$5 faults=() io=()
  [ "$noisy" = 1 ] && faults=(--noise $BER --drop $DROP --seed $SEED)
  if [ "$LINE" = modem ]; then
    [ "$stdio" = 1 ] && io=(--stdio)
    "$BIN/vornmodem" --speed $BPS --connect-delay 1 "${faults[@]}" 100="$d/m100" 200="$d/m200" 2>"$d/modem.log" &
    local modem=$!
    for _ in $(seq 50); do [ -e "$d/m200" ] && [ -e "$d/m100" ] && break; sleep 0.1; done
    python3 "$HERE/modemcall.py" "$d/m200" answer "${io[@]}" --cwd "$d/B/IN" --log "$d/b.log" -- $cmd_b >"$d/b.res" &
    local answer=$!
    sleep 0.3
    python3 "$HERE/modemcall.py" "$d/m100" dial 200 "${io[@]}" --log "$d/a.log" -- $cmd_a >"$d/a.res"
    wait $answer
    kill $modem 2>/dev/null
    wait $modem 2>/dev/null
  else
    [ "$noisy" = 1 ] && faults=(--ber $BER --drop $DROP --seed $SEED)
    [ "$stdio" = 1 ] && io=(--stdio-a --stdio-b)
    python3 "$HERE/pacerelay.py" --bps $BPS "${faults[@]}" "${io[@]}" --cwd-b "$d/B/IN" \
      --log-a "$d/a.log" --log-b "$d/b.log" --a "$cmd_a" --b "$cmd_b" --report "$d/relay.out"
    awk '$1=="a"{print "status", $3, "seconds", $5}' "$d/relay.out" >"$d/a.res"
    awk '$1=="b"{print "status", $3, "seconds", $5}' "$d/relay.out" >"$d/b.res"
  fi
}

run_vornlink() {  # name noisy
  local d=$WORK/$1
  setup "$d"
  VORN_DRIVE_C=$d run_line "$d" "$2" 0 \
    "$BIN/vornlink -@ -P2 -UC:/A/IN $OPTS C:/A/OUT/A.BIN" \
    "$BIN/vornlink -@ -P2 -UC:/B/IN $OPTS C:/B/OUT/B.BIN"
}

run_zmodem() {  # name noisy
  local d=$WORK/$1
  setup "$d"
  run_line "$d" "$2" 1 "sz -b -q $d/A/OUT/A.BIN" "rz -b -q -y"
}

wanted link_clean && run_vornlink link_clean 0 &
wanted link_noisy && run_vornlink link_noisy 1 &
wanted zm_clean && run_zmodem zm_clean 0 &
wanted zm_noisy && run_zmodem zm_noisy 1 &
wait

field() { awk -v k="$3" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$WORK/$1/$2.res" 2>/dev/null; }
eff() { awk -v b="$BYTES" -v s="$1" -v r="$LINE_RATE" 'BEGIN { if (s > 0) printf "%.1f%%", 100 * b / s / r; else print "-" }'; }
same() { cmp -s "$1" "$2" && echo intact || echo DAMAGED; }

echo "line: $LINE, $BPS bps paced ($LINE_RATE B/s each way), faults BER $BER drop $DROP; $BYTES bytes per direction; vornlink $OPTS"
printf "%-28s %8s %10s %10s  %s\n" run seconds "eff A->B" "eff B->A" files
for run in link_clean link_noisy; do
  wanted $run || continue
  d=$WORK/$run
  sa=$(field $run a seconds)
  sb=$(field $run b seconds)
  # A direction is done when both ends are: the later end counts.
  s=$(awk -v a="$sa" -v b="$sb" 'BEGIN { print (a > b ? a : b) }')
  printf "%-28s %8s %10s %10s  %s %s (exit %s %s)\n" "vornlink both ways, ${run#link_}" "$s" "$(eff "$s")" "$(eff "$s")" \
    "$(same "$d/A/OUT/A.BIN" "$d/B/IN/A.BIN")" "$(same "$d/B/OUT/B.BIN" "$d/A/IN/B.BIN")" \
    "$(field $run a status)" "$(field $run b status)"
done
# ZMODEM's time is the sender's: sz ends when rz has confirmed the file; rz
# itself may wait longer for the sender's last "over and out".
for run in zm_clean zm_noisy; do
  wanted $run || continue
  d=$WORK/$run
  s=$(field $run a seconds)
  printf "%-28s %8s %10s %10s  %s (exit %s %s; rz ended at %s s)\n" "ZMODEM one way, ${run#zm_}" "$s" "$(eff "$s")" "-" \
    "$(same "$d/A/OUT/A.BIN" "$d/B/IN/A.BIN")" "$(field $run a status)" "$(field $run b status)" "$(field $run b seconds)"
done
