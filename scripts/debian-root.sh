# Sourced by the scripts that try the tree on a fresh Debian machine
# (fresh-check.sh, debian-check.sh): a minimal root of a release made from
# Debian's own package sources, with what a booted machine has besides, in
# namespaces of its own. Needs root and mmdebstrap.

# The script that sources this runs again in mount and PID namespaces of its
# own: the root's mounts can never reach this machine's, and every process
# started in the root ends with the script.
enter_own_namespaces() {
  [ -n "${VORN_ROOT_NAMESPACE-}" ] && return 0
  VORN_ROOT_NAMESPACE=1 exec unshare --mount --pid --fork --propagation private "$@"
}

debian_codename() {
  case "$1" in
    12) echo bookworm ;;
    13) echo trixie ;;
    *) echo "no Debian release '$1' here (12 or 13)" >&2; return 2 ;;
  esac
}

# A fresh machine has Debian's archive, its updates and its security archive,
# and nothing a machine here may have added.
debian_sources() {
  local codename=$1
  local archive=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
  local security=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
  echo "deb $archive $codename main"
  echo "deb $archive $codename-updates main"
  echo "deb $security $codename-security main"
}

# make_debian_root RELEASE DIR [PACKAGE...]: a minbase root of that release
# in DIR, with those packages besides.
make_debian_root() {
  local codename dir=$2 sources=() include=()
  codename=$(debian_codename "$1") || return 2
  shift 2
  [ $# -gt 0 ] && include=(--include="$(IFS=,; echo "$*")")
  mapfile -t sources < <(debian_sources "$codename")
  mmdebstrap --quiet --variant=minbase --mode=root "${include[@]}" "$codename" "$dir" "${sources[@]}"
}

# What a booted machine has besides the device nodes mmdebstrap made:
# processes, pseudo-terminals, shared memory, a temporary directory, name
# resolution. Each mount is added to the array root_mounts, for
# unmount_root.
root_mounts=()
mount_machine_parts() {
  local root=$1
  mount -t proc proc "$root/proc" && root_mounts+=("$root/proc")
  mount --bind /sys "$root/sys" && root_mounts+=("$root/sys")
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" && root_mounts+=("$root/dev/pts")
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" && root_mounts+=("$root/dev/ptmx")
  mount -t tmpfs tmpfs "$root/dev/shm" && root_mounts+=("$root/dev/shm")
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" && root_mounts+=("$root/tmp")
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
  return 0
}

unmount_root() {
  local i
  for ((i = ${#root_mounts[@]} - 1; i >= 0; i--)); do umount -l "${root_mounts[i]}" 2>/dev/null; done
  root_mounts=()
}

# The committed tree (HEAD) in DIR of the root, owned by OWNER.
copy_tree_into() {
  local root=$1 dir=$2 owner=${3-root}
  mkdir -p "$root$dir"
  git archive HEAD | tar -x -C "$root$dir"
  chroot "$root" chown -R "$owner:" "$dir"
}

# run_in_root ROOT USER OUTPUT COMMAND: COMMAND in the tree /home/USER/vorn
# (root's in /root/vorn) with nothing of this shell's environment and no
# standard input, its output in OUTPUT; says its exit status and time.
run_in_root() {
  local root=$1 user=$2 output=$3 command=$4 home start status
  home=$([ "$user" = root ] && echo /root || echo "/home/$user")
  start=$(date +%s)
  chroot --userspec="$user:$user" "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$home" USER="$user" LOGNAME="$user" TERM=dumb \
    /bin/bash -c "cd $home/vorn && $command" </dev/null >"$output" 2>&1
  status=$?
  echo "$user: $command: exit $status in $(($(date +%s) - start)) s"
  return $status
}
