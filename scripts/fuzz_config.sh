#!/usr/bin/env bash
# Builds the configuration-reader fuzz target with clang (libFuzzer, address
# and undefined-behaviour sanitizers), outside the main build, and runs it for
# a bounded time.  Usage: scripts/fuzz_config.sh [seconds] [build dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$root/src")

mkdir -p "$build/obj" "$build/corpus"
# The library, compiled with the sanitizers; an archive, so only what the
# target needs is linked. A module that does not compile is left out (and
# named): the link says whether the target needed it.
objects=()
while IFS= read -r src; do
  obj="$build/obj/$(echo "${src#$root/src/}" | tr / _).o"
  if [[ ! -e $obj || $src -nt $obj || -n $(find "$root/src" -name '*.h' -newer "$obj" -print -quit) ]]; then
    rm -f "$obj"
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj" 2>"$obj.err" ||
      echo "left out (does not compile): ${src#$root/}" >&2
  fi
  [[ -e $obj ]] && objects+=("$obj")
done < <(find "$root/src" -name '*.cc' ! -name main.cc | sort)
rm -f "$build/libvorn_fuzz.a"
ar rcs "$build/libvorn_fuzz.a" "${objects[@]}"
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/config_fuzz.cc" "$build/libvorn_fuzz.a" \
  $(pkg-config --libs ncursesw) -lutil -lpthread -o "$build/config_fuzz"

log="$build/config_fuzz.log"
"$build/config_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$build/corpus" "$root/fuzz/corpus/config" >"$log" 2>&1 || { tail -40 "$log"; exit 1; }
runs=$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' || true)
echo "config_fuzz: ${runs:-?} inputs in ${seconds} s, no crash (log: $log)"
