#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when they are missing. As root it runs apt-get; otherwise it prints the
# command to run.
set -eu
build=(g++ cmake make pkg-config libncurses-dev libgtest-dev)
# The end-to-end tests: terminals (tmux), the paced relay (python3), the
# processes of a run (ps, pgrep), the manual pages' check (man).
tests=(tmux python3 procps man-db)
# The benchmarks compare with ZMODEM.
benchmarks=(lrzsz)
packages=("${build[@]}" "${tests[@]}" "${benchmarks[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
