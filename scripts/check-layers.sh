#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder it may not use:
# each layer builds only on those below it (see the README's layout). And
# only platform/ calls the operating system: elsewhere a header of the system
# (<unistd.h>, <sys/...>, <poll.h>, ...) is refused. The C++ library's headers
# (<string>, <cstdio>: no ".h", no folder) are for everyone, and so are those
# of the libraries named below, which call nothing of the system for us.
# Usage: scripts/check-layers.sh [SRC_DIR]   (default: this tree's src/)
set -eu
src=${1:-"$(dirname "$0")/../src"}

# The folders each folder may include from, besides its own.
declare -A uses=(
  [platform]=""
  [util]="platform"
  [screen]="platform util"
  [session]="platform util screen"
  [host]="platform util screen session"
  [call]="platform util screen session"
  [link]="platform util"
  [modem]="platform util"
)

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+)/[^"]*"'
system_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]*)>'
# libsodium's cryptography, and getopt_long, which only reads the arguments.
allowed_system=" sodium.h getopt.h "
faults=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  if [[ -z ${uses[$folder]+set} ]]; then
    echo "$rel: $folder/ has no place among the layers (scripts/check-layers.sh)"
    faults=$((faults + 1))
    continue
  fi
  line_no=0
  while IFS= read -r line; do
    line_no=$((line_no + 1))
    if [[ $folder != platform && $line =~ $system_re ]]; then
      header=${BASH_REMATCH[1]}
      if [[ ( $header == *.h || $header == */* ) && $allowed_system != *" $header "* ]]; then
        echo "$rel:$line_no: $folder/ includes the system header <$header>; only platform/ calls the system"
        faults=$((faults + 1))
      fi
      continue
    fi
    [[ $line =~ $include_re ]] || continue
    target=${BASH_REMATCH[1]}
    [[ $target == "$folder" || -z ${uses[$target]+set} ]] && continue
    if [[ " ${uses[$folder]} " != *" $target "* ]]; then
      echo "$rel:$line_no: $folder/ includes $target/, which it may not use"
      faults=$((faults + 1))
    fi
  done <"$file"
done < <(find "$src" -mindepth 2 -type f \( -name '*.h' -o -name '*.cc' \) -print0 | sort -z)

if ((faults > 0)); then
  echo "$faults include(s) against the layers"
  exit 1
fi
echo "layers kept"
