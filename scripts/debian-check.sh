#!/usr/bin/env bash
# Builds the committed tree (HEAD), programs and tests, in a minimal root of
# another Debian release with that release's compiler, warnings as errors:
# Debian 13's g++ 14, whose standard library includes far less of itself
# than Debian 12's, fails on a file that does not include what it uses
# before it lands. CI runs it.
#
#   scripts/debian-check.sh [RELEASE]     (as root; RELEASE 13 by default)
set -eu
cd "$(dirname "$0")/.."
. scripts/debian-root.sh
release=${1:-13}
debian_codename "$release" >/dev/null
[ "$(id -u)" -eq 0 ] || { echo "debian-check: run as root (it builds a Debian root and chroots into it)" >&2; exit 2; }
enter_own_namespaces "$0" "$release"
scripts/deps.sh debian-check

root=$(mktemp -d "/tmp/vorn-debian-$release.XXXXXX")
trap 'unmount_root; rm -rf "$root"' EXIT
read -r -a packages <<<"$(scripts/deps.sh --list build)"
make_debian_root "$release" "$root" "${packages[@]}"
mount_machine_parts "$root"
copy_tree_into "$root" /root/vorn root
compiler=$(chroot "$root" g++ --version | head -n 1)
if ! run_in_root "$root" root "$root/root/build.out" \
  "cmake -S . -B build -DCMAKE_CXX_FLAGS=-Werror >/dev/null && cmake --build build -j$(nproc)"; then
  grep -E 'error|warning' "$root/root/build.out" | head -n 40
  echo "debian-check: the tree does not build on Debian $release ($compiler)" >&2
  exit 1
fi
echo "debian-check: the tree builds on Debian $release ($compiler) with no warning"
