#!/usr/bin/env bash
# Installs the Debian packages a job needs, when they are missing. As root it
# updates the package lists and runs apt-get; otherwise it prints the command
# that does it, for root to run.
#
#   scripts/deps.sh [JOB]        JOB: none for the build and the tests,
#                                fuzz, bench or debian-check
#   scripts/deps.sh --list JOB   only print the packages of JOB
set -eu
build=(g++ cmake make pkg-config libncurses-dev libsodium-dev libgtest-dev)
# The end-to-end tests: terminals (tmux), the paced relay (python3), the
# processes of a run (ps, pgrep), the manual pages' check (man).
tests=(tmux python3 procps man-db)
# scripts/fuzz.sh: clang, its libFuzzer and sanitizer runtimes.
fuzz=(clang libclang-rt-dev)
# The benchmarks compare with ZMODEM.
bench=(lrzsz)
# scripts/debian-check.sh makes Debian roots of its own.
debian_check=(mmdebstrap)

packages_of() {
  case "${1-}" in
    "") echo "${build[@]}" "${tests[@]}" ;;
    build) echo "${build[@]}" ;;
    fuzz) echo "${build[@]}" "${tests[@]}" "${fuzz[@]}" ;;
    bench) echo "${build[@]}" "${tests[@]}" "${bench[@]}" ;;
    debian-check) echo "${debian_check[@]}" ;;
    *) echo "deps.sh: no job '$1' (none, build, fuzz, bench or debian-check)" >&2; return 2 ;;
  esac
}

if [ "${1-}" = --list ]; then
  packages_of "${2-}"
  exit 0
fi
read -r -a packages <<<"$(packages_of "${1-}")"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# A fresh machine's package lists are empty: the lists are updated first.
install="apt-get update && apt-get install -y ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  {
    echo "Missing packages: ${missing[*]}"
    echo "Install them as root (it asks for root's password), then run this again:"
    echo "  su -c '$install'"
    echo "or, where sudo is set up for you:"
    echo "  sudo sh -c '$install'"
  } >&2
  exit 1
fi
