#!/usr/bin/env bash
# What vornlink costs per file and for a big file: CPU time and peak memory
# of each side, both ways at once, on an unpaced line (a pair of
# pseudo-terminals joined by bench/pacerelay.py at a rate no pty reaches).
#
#   bench/link_cost.sh [BIN_DIR]
#
# Runs, one after another: 1 small file each way (the base), FILES files of
# 1-4 KB each way (default 10000), and one file of BIG_MB MiB each way
# (default 256). Prints, per run and side, seconds, CPU seconds (user+system)
# and peak resident memory, and per file the CPU and memory above the base.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-$HERE/../build/bin}
BIN=$(cd "$BIN" && pwd)
FILES=${FILES:-10000}
BIG_MB=${BIG_MB:-256}
[ -x "$BIN/vornlink" ] || { echo "no $BIN/vornlink" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time (apt-get install time)" >&2; exit 2; }
WORK=$(mktemp -d /tmp/linkcost.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

make_files() {  # dir files seed: that many files of 1-4 KB
  mkdir -p "$1/OUT" "$1/IN"
  python3 "$HERE/makefiles.py" "$1/OUT" "$2" "$3"
}

run() {  # name: both sides send what is in d/A/OUT and d/B/OUT
  local d=$WORK/$1 side
  for side in A B; do
    printf '%s' "/usr/bin/time -f '%e %U %S %M' -o $d/$side.time $BIN/vornlink -@ -P2 -UC:/$side/IN C:/$side/OUT/*.*" >"$d/$side.cmd"
  done
  VORN_DRIVE_C=$d python3 "$HERE/pacerelay.py" --bps 2000000000 --buffer 65536 --timeout 3600 \
    --cwd-a "$d/A/IN" --cwd-b "$d/B/IN" --log-a "$d/a.log" --log-b "$d/b.log" \
    --a "$(cat "$d/A.cmd")" --b "$(cat "$d/B.cmd")" --report "$d/relay.out"
  diff -rq "$d/A/OUT" "$d/B/IN" >/dev/null && diff -rq "$d/B/OUT" "$d/A/IN" >/dev/null && echo intact || echo DAMAGED
}

mkdir -p "$WORK/base" "$WORK/many" "$WORK/big"
make_files "$WORK/base/A" 1 1
make_files "$WORK/base/B" 1 2
make_files "$WORK/many/A" "$FILES" 3
make_files "$WORK/many/B" "$FILES" 4
for side in A B; do
  mkdir -p "$WORK/big/$side/OUT" "$WORK/big/$side/IN"
  head -c $((BIG_MB * 1048576)) /dev/urandom >"$WORK/big/$side/OUT/BIG.BIN"
done

printf "%-22s %-5s %9s %9s %10s  %s\n" run side seconds "CPU s" "peak KB" files
for name in base many big; do
  ok=$(run $name)
  for side in A B; do
    read -r secs user sys kb <"$WORK/$name/$side.time"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    eval "${name}_${side}_cpu=$cpu ${name}_${side}_kb=$kb"
    case $name in base) label="1 file each way" ;; many) label="$FILES files each way" ;; big) label="$BIG_MB MiB each way" ;; esac
    printf "%-22s %-5s %9s %9s %10s  %s\n" "$label" "$side" "$secs" "$cpu" "$kb" "$ok"
  done
done
for side in A B; do
  eval "awk -v c=\$many_${side}_cpu -v b=\$base_${side}_cpu -v k=\$many_${side}_kb -v bk=\$base_${side}_kb -v n=$FILES -v s=$side \
    'BEGIN { printf \"side %s: per file sent and received %.3f ms CPU, %.2f KB memory\n\", s, 1000 * (c - b) / (2 * n), (k - bk) / (2 * n) }'"
  eval "echo \"side $side: big file peak memory \$big_${side}_kb KB against \$base_${side}_kb KB for one small file\""
done
