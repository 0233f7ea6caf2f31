#!/usr/bin/env bash
# vornlink on the lines users have, beside ZMODEM (sz/rz from lrzsz) on the
# same lines in the same run: one table, one row per line.
#
#   bench/link_targets.sh [BIN_DIR]
#
# Every line is a pair of pseudo-terminals joined by bench/pacerelay.py, paced
# at bps/10 bytes a second in each direction on its own, holding BUFFER bytes
# between the program and the line. vornlink sends random data both ways at
# once; ZMODEM one way, timed to the end of sz (sz ends when rz has
# confirmed the file; rz then waits some 30 seconds more for the last word).
# Efficiency = payload bytes / (elapsed x bps/10), per
# direction at its own bps, for vornlink elapsed until both sides have exited. A run counts as intact
# only when every file arrived byte-identical and both sides exited 0.
#
# SEEDS (default "1") repeats each row with other fault seeds; JOBS (default
# 4) runs that many lines at once; ROWS picks rows by number (default all);
# NO_ZMODEM=1 leaves ZMODEM out (it is left out anyway when sz/rz are missing).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../build/bin}
BIN=$(cd "$BIN" && pwd)
SEEDS=${SEEDS:-1}
JOBS=${JOBS:-4}
ROWS=${ROWS:-}
[ -x "$BIN/vornlink" ] || { echo "no $BIN/vornlink" >&2; exit 2; }
ZMODEM=1
# ZMODEM's sz/rz are the benchmarks' own package: installed here as root,
# else deps.sh prints the command and the table has vornlink alone.
[ "${NO_ZMODEM:-0}" = 1 ] || "$HERE/../scripts/deps.sh" bench || true
if [ "${NO_ZMODEM:-0}" = 1 ] || ! command -v sz >/dev/null || ! command -v rz >/dev/null; then
  ZMODEM=0
  [ "${NO_ZMODEM:-0}" = 1 ] || echo "sz/rz missing: vornlink alone" >&2
fi

# Rows: bps buffer ber drop bytes files label [faults]. files > 1: that many
# files of 1-4 KB each way in place of one file of bytes. Faults, words of
# their own after the label:
#   delay=MS     one-way delay, each way
#   back=BPS     B to A runs at BPS (A to B at bps); B sends bytes x BPS/bps so
#                that both ways take the same time; ZMODEM goes A to B
#   bursts=N/MS  N impulse-noise bursts a second each way, MS long each
#   sizes=A-B    the files are of A-B bytes in place of 1-4 KB
ROW_SPECS=(
  "2400 4096 0 0 16384 1 clean"
  "9600 4096 0 0 65536 1 clean"
  "33600 4096 0 0 262144 1 clean"
  "115200 4096 0 0 1048576 1 clean"
  "2400 65536 0 0 16384 1 64KB-buffer"
  "9600 65536 0 0 65536 1 64KB-buffer"
  "19200 4096 1e-5 1e-5 262144 1 BER1e-5+drop1e-5"
  "115200 4096 1e-5 1e-5 1048576 1 BER1e-5+drop1e-5"
  "19200 4096 1e-4 1e-4 131072 1 BER1e-4+drop1e-4"
  "115200 4096 1e-4 1e-4 524288 1 BER1e-4+drop1e-4"
  "115200 4096 1e-3 0 131072 1 BER1e-3"
  "115200 4096 0 0 0 500 500-files"
  "115200 4096 0 0 1048576 1 delay300ms delay=300"
  "115200 4096 0 0 1048576 1 delay500ms delay=500"
  "9600 4096 0 0 65536 1 delay300ms delay=300"
  "33600 4096 0 0 262144 1 delay150ms delay=150"
  "56000 4096 0 0 524288 1 back33600 back=33600"
  "9600 4096 0 0 65536 1 bursts0.5/s-20ms bursts=0.5/20"
  "33600 4096 0 0 262144 1 bursts1/s-50ms bursts=1/50"
  "2400 4096 0 0 0 100 100-files-100-300B sizes=100-300"
)

# A row's faults as the relay's options (relay_opts), B's rate (back_bps)
# and the files' sizes (sizes, empty for 1-4 KB).
row_faults() {  # bps faults...
  local bps=$1 word
  shift
  relay_opts=() back_bps=$bps sizes=
  for word in "$@"; do
    case $word in
      delay=*) relay_opts+=(--delay-ms "${word#delay=}") ;;
      back=*) back_bps=${word#back=} relay_opts+=(--bps-ba "$back_bps") ;;
      bursts=*) word=${word#bursts=} relay_opts+=(--burst-rate "${word%/*}" --burst-ms "${word#*/}") ;;
      sizes=*) sizes=${word#sizes=} ;;
      *) echo "row fault $word?" >&2; exit 2 ;;
    esac
  done
}

# TABLE_FROM=DIR prints the table of a run kept with KEEP=1 (its directory) again.
if [ -n "${TABLE_FROM:-}" ]; then
  WORK=$TABLE_FROM
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/linktargets.XXXXXX")
  [ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$WORK"' EXIT
fi

# Files to send from dir/OUT: one of bytes, or files of 1-4 KB (or sizes).
make_files() {  # dir bytes files seed [sizes]
  mkdir -p "$1/OUT" "$1/IN"
  if [ "$3" -gt 1 ]; then
    [ -n "${5:-}" ] && set -- "$1" "$2" "$3" "$4" "${5%-*}" "${5#*-}"
    python3 "$HERE/makefiles.py" "$1/OUT" "$3" "$4" "${@:5}"
  else
    head -c "$2" /dev/urandom >"$1/OUT/DATA.BIN"
  fi
}

payload() { du -cb "$1"/OUT/* | tail -1 | cut -f1; }
same_dirs() { diff -rq "$1/OUT" "$2/IN" >/dev/null 2>&1; }

# One line: name bps buffer ber drop seed command-a command-b [stdio], with
# the row's relay_opts.
relay() {
  local d=$1 bps=$2 buf=$3 ber=$4 drop=$5 seed=$6 a=$7 b=$8 io=()
  [ "${9:-}" = stdio ] && io=(--stdio-a --stdio-b)
  python3 "$HERE/pacerelay.py" --bps "$bps" --buffer "$buf" --ber "$ber" --drop "$drop" --seed "$seed" \
    --timeout "$TIMEOUT" "${io[@]}" "${relay_opts[@]}" --cwd-a "$d/A/IN" --cwd-b "$d/B/IN" --log-a "$d/a.log" --log-b "$d/b.log" \
    --a "$a" --b "$b" --report "$d/relay.out"
}

# Both ways carry the same: the same count and size per file, other random
# content. Elapsed counts until both sides exit, so a way with less to carry
# would end early and wait for the other, its figure bounded by the ratio of
# the two payloads whatever the protocol does.
run_vornlink() {  # dir bps buffer ber drop bytes files seed
  local d=$1
  make_files "$d/A" "$6" "$7" "$8" "$sizes"
  make_files "$d/B" "$(($6 * back_bps / $2))" "$7" "$8" "$sizes"
  VORN_DRIVE_C=$d relay "$d" "$2" "$3" "$4" "$5" "$8" \
    "$BIN/vornlink -@ -P2 -UC:/A/IN C:/A/OUT/*.*" "$BIN/vornlink -@ -P2 -UC:/B/IN C:/B/OUT/*.*"
}

run_zmodem() {  # dir bps buffer ber drop bytes files seed
  local d=$1
  make_files "$d/A" "$6" "$7" "$8" "$sizes"
  mkdir -p "$d/B/IN"
  relay "$d" "$2" "$3" "$4" "$5" "$8" "sz -b -q $(echo "$d"/A/OUT/*)" "rz -b -q -y" stdio
}

# Efficiency of one direction: bytes over elapsed seconds at bps.
eff() { awk -v b="$1" -v s="$2" -v bps="$3" 'BEGIN { if (s > 0) printf "%.1f", 100 * b / s / (bps / 10); else print "-" }'; }
ended() { awk '$1=="a"||$1=="b"{ if ($5 > m) m = $5 } END { print m + 0 }' "$1/relay.out" 2>/dev/null; }
status() { awk -v s="$2" '$1==s{print $3}' "$1/relay.out" 2>/dev/null; }

jobs_running() { jobs -rp | wc -l; }
n=0
for spec in "${ROW_SPECS[@]}"; do
  n=$((n + 1))
  [ -n "$ROWS" ] && ! [[ " $ROWS " == *" $n "* ]] && continue
  [ -n "${TABLE_FROM:-}" ] && continue
  for seed in $SEEDS; do
    read -r bps buf ber drop bytes files label faults <<<"$spec"
    # shellcheck disable=SC2086
    row_faults "$bps" $faults
    # A run still going at eight times the line time (at least 5 minutes) is cut off.
    TIMEOUT=$(awk -v b="$bytes" -v f="$files" -v bps="$bps" 'BEGIN { if (f > 1) b = f * 2560; t = 8 * b / (bps / 10); print (t > 300 ? t : 300) }')
    while [ "$(jobs_running)" -ge "$JOBS" ]; do sleep 1; done
    run_vornlink "$WORK/r$n-s$seed-link" "$bps" "$buf" "$ber" "$drop" "$bytes" "$files" "$seed" &
    if [ "$ZMODEM" = 1 ] && [ "$buf" = 4096 ]; then
      while [ "$(jobs_running)" -ge "$JOBS" ]; do sleep 1; done
      run_zmodem "$WORK/r$n-s$seed-zm" "$bps" "$buf" "$ber" "$drop" "$bytes" "$files" "$seed" &
    fi
  done
done
wait

printf "%-7s %-6s %-19s %-5s | %-24s | %-22s\n" bps buffer faults seed "vornlink A->B B->A (s)" "ZMODEM one way (s)"
n=0
for spec in "${ROW_SPECS[@]}"; do
  n=$((n + 1))
  [ -n "$ROWS" ] && ! [[ " $ROWS " == *" $n "* ]] && continue
  read -r bps buf ber drop bytes files label faults <<<"$spec"
  # shellcheck disable=SC2086
  row_faults "$bps" $faults
  for seed in $SEEDS; do
    d=$WORK/r$n-s$seed-link
    s=$(ended "$d")
    ok=intact
    { same_dirs "$d/A" "$d/B" && same_dirs "$d/B" "$d/A" && [ "$(status "$d" a)" = 0 ] &&
      [ "$(status "$d" b)" = 0 ]; } || ok="FAILED(exit $(status "$d" a)/$(status "$d" b))"
    link="$(eff "$(payload "$d/A")" "$s" "$bps")% $(eff "$(payload "$d/B")" "$s" "$back_bps")% ($s s) $ok"
    [ "$ok" = intact ] || link="$ok at $s s"
    zm=-
    z=$WORK/r$n-s$seed-zm
    if [ -d "$z" ]; then
      zs=$(awk '$1=="a"{print $5}' "$z/relay.out" 2>/dev/null)
      zok=intact
      { same_dirs "$z/A" "$z/B" && [ "$(status "$z" a)" = 0 ]; } || zok="FAILED"
      zm="$(eff "$(payload "$z/A")" "$zs" "$bps")% ($zs s) $zok"
      [ "$zok" = intact ] || zm="FAILED(exit $(status "$z" a)/$(status "$z" b)) at ${zs:-?} s"
    fi
    printf "%-7s %-6s %-19s %-5s | %-24s | %s\n" "$bps" "$buf" "$label" "$seed" "$link" "$zm"
  done
done
