#!/usr/bin/env bash
# Runs the README's two commands on a fresh, minimal Debian 12 machine, as a
# new user would: a minbase root made with mmdebstrap from this machine's
# package sources, the committed tree (HEAD) copied in, each command run as
# root with a clean environment and no standard input. Reports each command's
# exit status and time, the tests that did not pass or were skipped, and the
# demo's summary. For anyone changing the set-up; not part of CI.
#
#   scripts/fresh-check.sh [--keep]      (as root; --keep leaves the root for a look)
set -u
cd "$(dirname "$0")/.."
keep=
[ "${1-}" = --keep ] && keep=1

[ "$(id -u)" -eq 0 ] || { echo "fresh-check: run as root (it builds a Debian root and chroots into it)" >&2; exit 2; }
# The mounts of the root live in a mount namespace of their own, so they can
# never reach this machine's and go when the check ends.
if [ -z "${VORN_FRESH_NAMESPACE-}" ]; then
  VORN_FRESH_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
if ! command -v mmdebstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null ||
    { echo "fresh-check: mmdebstrap could not be installed" >&2; exit 2; }
fi

root=$(mktemp -d /tmp/vorn-fresh.XXXXXX)
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null; done
  if [ -n "$keep" ]; then echo "the root is kept at $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT

# This machine's package sources, so that the root gets what apt here gets.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
echo "== a minimal Debian 12 root in $root"
mmdebstrap --quiet --variant=minbase --mode=root bookworm "$root" "${sources[@]}" ||
  { echo "fresh-check: mmdebstrap failed" >&2; exit 1; }

# What a booted machine has besides the device nodes mmdebstrap made:
# processes, pseudo-terminals, shared memory, a temporary directory, name
# resolution.
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /sys "$root/sys" && mounted+=("$root/sys")
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" && mounted+=("$root/dev/pts")
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" && mounted+=("$root/dev/ptmx")
mount -t tmpfs tmpfs "$root/dev/shm" && mounted+=("$root/dev/shm")
mount -t tmpfs tmpfs "$root/tmp" && mounted+=("$root/tmp")
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null

mkdir -p "$root/root/vorn"
git archive HEAD | tar -x -C "$root/root/vorn"

# One README command inside the root, as root, with nothing of this shell's
# environment; its output in $root/root/NAME.out.
run_in_root() {
  local name=$1 command=$2 start status
  start=$(date +%s)
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
    /bin/bash -c "cd /root/vorn && $command" </dev/null >"$root/root/$name.out" 2>&1
  status=$?
  echo "$command: exit $status in $(($(date +%s) - start)) s"
  return $status
}

echo "== the README's commands"
run_in_root run scripts/run.sh
run_status=$?
run_in_root test scripts/test.sh
test_status=$?

echo "== the demo's summary"
grep -E 'arrived|differs|missing|Every file' "$root/root/run.out" | tail -n 8
echo "== the tests"
grep -E 'tests passed|tests failed out of' "$root/root/test.out" | tail -n 1
skipped=$(grep -c '(Skipped)' "$root/root/test.out")
echo "skipped: $skipped"
grep -E '\((Skipped|Failed|Timeout|Not Run)\)|\*\*\*Failed|^FAIL: ' "$root/root/test.out"
# The whole output of both commands outlives the root.
saved=/tmp/vorn-fresh-last
mkdir -p "$saved" && cp "$root/root/run.out" "$root/root/test.out" "$saved/" && echo "output kept in $saved"
if [ "$run_status" -ne 0 ] || [ "$test_status" -ne 0 ]; then
  echo "--- the end of each command's output:"
  tail -n 40 "$root/root/run.out" "$root/root/test.out"
fi

[ "$run_status" -eq 0 ] && [ "$test_status" -eq 0 ] && [ "$skipped" -eq 0 ] || { echo "FRESH CHECK FAILED"; exit 1; }
echo "FRESH CHECK PASSED"
