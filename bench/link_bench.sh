#!/usr/bin/env bash
# vornlink against ZMODEM (sz/rz from lrzsz) on a line paced at 115200 bps.
#
#   bench/link_bench.sh [BIN_DIR] [BYTES]
#
# Runs, at the same time, each on its own paced line (bench/pacerelay.py):
#   1. vornlink, BYTES each way at once, clean line
#   2. vornlink, BYTES each way at once, bits flipped 1e-5 and bytes dropped 1e-5
#   3. ZMODEM, BYTES one way, clean line
#   4. ZMODEM, BYTES one way, the same faults
# and reports seconds and efficiency (bytes per second over the line's
# 11520 bytes per second per direction) and whether the files arrived intact.
# Set VORNLINK_OPTS to change vornlink's options (default: -S2048 -W0), and
# RUNS to a subset of "link_clean link_noisy zm_clean zm_noisy".
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../build/bin}
BIN=$(cd "$BIN" && pwd)
BYTES=${2:-4194304}
BPS=115200
BER=1e-5
DROP=1e-5
OPTS=${VORNLINK_OPTS:--S2048 -W0}
LINE_RATE=$((BPS / 10))
RUNS=${RUNS:-link_clean link_noisy zm_clean zm_noisy}
wanted() { case " $RUNS " in *" $1 "*) return 0 ;; esac; return 1; }

command -v sz >/dev/null && command -v rz >/dev/null || {
  echo "sz/rz missing: apt-get install lrzsz" >&2
  exit 2
}
[ -x "$BIN/vornlink" ] || { echo "no $BIN/vornlink" >&2; exit 2; }

WORK=$(mktemp -d /tmp/linkbench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

setup() {  # dir
  mkdir -p "$1"/A/OUT "$1"/A/IN "$1"/B/OUT "$1"/B/IN
  head -c "$BYTES" /dev/urandom >"$1"/A/OUT/A.BIN
  head -c "$BYTES" /dev/urandom >"$1"/B/OUT/B.BIN
}

run_vornlink() {  # name faults...
  local d=$WORK/$1
  shift
  setup "$d"
  (cd "$d" && VORN_DRIVE_C=$d python3 "$HERE/pacerelay.py" --bps $BPS "$@" \
    --log-a "$d/a.log" --log-b "$d/b.log" \
    --a "$BIN/vornlink -@ -P2 -UC:/A/IN $OPTS C:/A/OUT/A.BIN" \
    --b "$BIN/vornlink -@ -P2 -UC:/B/IN $OPTS C:/B/OUT/B.BIN" >"$d/relay.out")
}

run_zmodem() {  # name faults...
  local d=$WORK/$1
  shift
  setup "$d"
  (cd "$d" && python3 "$HERE/pacerelay.py" --bps $BPS "$@" --stdio-a --stdio-b \
    --log-a "$d/a.log" --log-b "$d/b.log" --cwd-b "$d/B/IN" \
    --a "sz -b -q $d/A/OUT/A.BIN" --b "rz -b -q -y" >"$d/relay.out")
}

wanted link_clean && run_vornlink link_clean &
wanted link_noisy && run_vornlink link_noisy --ber $BER --drop $DROP --seed 7 &
wanted zm_clean && run_zmodem zm_clean &
wanted zm_noisy && run_zmodem zm_noisy --ber $BER --drop $DROP --seed 7 &
wait

secs() { awk -v who="$2" '$1 == who { print $5 }' "$WORK/$1/relay.out"; }
eff() { awk -v b="$BYTES" -v s="$1" -v r="$LINE_RATE" 'BEGIN { if (s > 0) printf "%.1f%%", 100 * b / s / r; else print "-" }'; }
same() { cmp -s "$1" "$2" && echo intact || echo DAMAGED; }

echo "line: $BPS bps paced ($LINE_RATE B/s each way), $BYTES bytes per direction, vornlink $OPTS"
printf "%-34s %8s %10s %10s  %s\n" run seconds "eff A->B" "eff B->A" files
for run in link_clean link_noisy; do
  wanted $run || continue
  d=$WORK/$run
  s=$(secs $run a)
  printf "%-34s %8s %10s %10s  %s %s (exit %s %s)\n" "vornlink both ways, ${run#link_}" "$s" "$(eff "$s")" "$(eff "$(secs $run b)")" \
    "$(same "$d/A/OUT/A.BIN" "$d/B/IN/A.BIN")" "$(same "$d/B/OUT/B.BIN" "$d/A/IN/B.BIN")" \
    "$(awk '$1=="a"{print $3}' "$d/relay.out")" "$(awk '$1=="b"{print $3}' "$d/relay.out")"
done
# ZMODEM's time is the sender's: sz ends when rz has confirmed the file; rz
# itself may wait longer for the sender's last "over and out".
for run in zm_clean zm_noisy; do
  wanted $run || continue
  d=$WORK/$run
  s=$(secs $run a)
  printf "%-34s %8s %10s %10s  %s (exit %s %s; rz ended at %s s)\n" "ZMODEM one way, ${run#zm_}" "$s" "$(eff "$s")" "-" \
    "$(same "$d/A/OUT/A.BIN" "$d/B/IN/A.BIN")" \
    "$(awk '$1=="a"{print $3}' "$d/relay.out")" "$(awk '$1=="b"{print $3}' "$d/relay.out")" "$(secs $run b)"
done
