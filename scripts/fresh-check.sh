#!/usr/bin/env bash
# Runs the README's two commands on fresh, minimal Debian machines, as new
# users would: for each release a minbase root made with mmdebstrap from
# Debian's own package sources, the committed tree (HEAD) copied in, every
# command run with a clean environment and no standard input.
#
# On one root: both commands as root (they install what they need), then the
# test command as a plain user. On a second root: the test command as a plain
# user, which prints the install command; that command run by root as
# printed; then both commands as the plain user. Reports each command's exit
# status and time, the demo's summary, and the tests that did not pass or
# were skipped. For anyone changing the set-up; CI runs scripts/debian-check.sh.
#
#   scripts/fresh-check.sh [--keep] [RELEASE...]   (as root; RELEASE 12 and/or
#                                                  13, both by default; --keep
#                                                  leaves the roots for a look)
set -u
cd "$(dirname "$0")/.."
. scripts/debian-root.sh

keep=
[ "${1-}" = --keep ] && { keep=1; shift; }
releases=("$@")
[ ${#releases[@]} -eq 0 ] && releases=(12 13)
for release in "${releases[@]}"; do debian_codename "$release" >/dev/null || exit 2; done

[ "$(id -u)" -eq 0 ] || { echo "fresh-check: run as root (it builds Debian roots and chroots into them)" >&2; exit 2; }
enter_own_namespaces "$0" ${keep:+--keep} "${releases[@]}"
scripts/deps.sh debian-check >/dev/null || { echo "fresh-check: mmdebstrap could not be installed" >&2; exit 2; }

user=tester
saved=/tmp/vorn-fresh-last
rm -rf "$saved" && mkdir -p "$saved"
roots=()
cleanup() {
  unmount_root
  local root
  for root in "${roots[@]}"; do
    if [ -n "$keep" ]; then echo "the root is kept at $root"; else rm -rf "$root"; fi
  done
}
trap cleanup EXIT

# A fresh root of RELEASE with the plain user and both copies of the tree;
# its path in $root.
new_root() {
  root=$(mktemp -d "/tmp/vorn-fresh-$1.XXXXXX")
  roots+=("$root")
  make_debian_root "$1" "$root" || { echo "fresh-check: mmdebstrap failed for Debian $1" >&2; return 1; }
  mount_machine_parts "$root"
  chroot "$root" useradd --create-home --shell /bin/bash "$user"
  copy_tree_into "$root" /root/vorn root
  copy_tree_into "$root" "/home/$user/vorn" "$user"
}

# One README command in the root; its output kept as $saved/NAME.out.
failed=0
run() {
  local who=$1 name=$2 command=$3
  run_in_root "$root" "$who" "$saved/$name.out" "$command" || failed=1
}

# What a run's output shows: the demo's summary, the ctest summary, the
# tests skipped or failed.
summarize() {
  local out=$saved/$1.out skipped
  grep -E 'arrived|differs|missing|Every file' "$out" | tail -n 8
  grep -E 'tests passed|tests failed out of' "$out" | tail -n 1
  if grep -q 'tests passed\|tests failed out of' "$out"; then
    skipped=$(grep -c '(Skipped)' "$out")
    echo "skipped: $skipped"
    [ "$skipped" -eq 0 ] || failed=1
    grep -E '\((Skipped|Failed|Timeout|Not Run)\)|\*\*\*Failed|^FAIL: ' "$out"
  fi
  return 0
}

for release in "${releases[@]}"; do
  echo "== Debian $release: both commands as root, then the tests as a plain user"
  new_root "$release" || { failed=1; continue; }
  run root "$release-root-run" scripts/run.sh; summarize "$release-root-run"
  run root "$release-root-test" scripts/test.sh; summarize "$release-root-test"
  run "$user" "$release-user-test" scripts/test.sh; summarize "$release-user-test"
  unmount_root

  echo "== Debian $release: a plain user first, root runs the command it prints"
  new_root "$release" || { failed=1; continue; }
  run_in_root "$root" "$user" "$saved/$release-user-first.out" scripts/test.sh
  printed=$(grep -E "^  su -c '" "$saved/$release-user-first.out" | sed 's/^  //')
  echo "printed: $printed"
  if [ -z "$printed" ]; then
    echo "fresh-check: the plain user was given no install command" >&2
    failed=1
  else
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
      /bin/bash -c "$printed" </dev/null >"$saved/$release-printed.out" 2>&1
    status=$?
    echo "root: $printed: exit $status; the end of its output:"
    tail -n 4 "$saved/$release-printed.out" | sed 's/^/    /'
    [ "$status" -eq 0 ] || failed=1
    run "$user" "$release-user-run" scripts/run.sh; summarize "$release-user-run"
    run "$user" "$release-user-test2" scripts/test.sh; summarize "$release-user-test2"
  fi
  unmount_root
done

echo "output kept in $saved"
if [ "$failed" -ne 0 ]; then
  echo "--- the end of each command's output:"
  tail -n 30 "$saved"/*.out
  echo "FRESH CHECK FAILED"
  exit 1
fi
echo "FRESH CHECK PASSED"
