#!/usr/bin/env bash
# Proves the README's set-up on a machine that has nothing on it but Debian: a minimal
# Debian 12 root, a clean clone of the checked-out commit in it, and inside it exactly the
# README's two commands, `make demo` and then `make test`, each timed. Exits 1 when either
# fails; its output is kept in the log named at the end.
#
#   scripts/check-fresh.sh [COMMIT]        (default: HEAD of this checkout; run as root)
#
# The root is debootstrap's minbase, which is what every Debian system has, plus `make`,
# without which neither command can start; it is made once and kept in
#   ${XDG_CACHE_HOME:-~/.cache}/brindlecove/debian12-fresh/
# and each run works in a copy of it, so nothing that one run installs is there for the next.
# The commands reach Debian's archive and the npm registry as this machine does. The first
# run takes long (everything is installed and built from nothing, the static libraries
# included); it is not part of `make test`.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commit=$(git -C "$repo" rev-parse "${1:-HEAD}")
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/brindlecove
base=$cache_root/debian12-fresh
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

fail() {
  echo "check-fresh: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot and mounts)"
command -v debootstrap >/dev/null || fail "debootstrap is missing: run scripts/setup.sh"

make_base() {
  local work
  mkdir -p "$cache_root"
  work=$(mktemp -d "$cache_root/debian12-fresh-build.XXXXXX")
  echo "check-fresh: making a minimal Debian 12 root (once)" >&2
  if ! debootstrap --variant=minbase --include=make bookworm "$work/root" "$mirror" \
      >"$work/log" 2>&1; then
    tail -n 20 "$work/log" >&2
    rm -rf "$work"
    fail "debootstrap failed"
  fi
  # The archive entries of an installed Debian 12, updates and security included.
  cat >"$work/root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
SOURCES
  # Moved into place whole, so an interrupted run never leaves a half-made root behind.
  mv "$work/root" "$base"
  rm -rf "$work"
}
[ -x "$base/usr/bin/make" ] || make_base

work=$(mktemp -d "$cache_root/check-fresh.XXXXXX")
root=$work/root
log=$cache_root/check-fresh.log
cleanup() {
  # What the tests may leave running in the root (a wineserver, a sandbox service) holds
  # its mounts and files: it is ended first.
  local proc
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ]; then
      kill -9 "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  # Every mount below the root, deepest first (the /dev bind brings /dev/pts and /dev/shm).
  findmnt -rn -o TARGET | grep -F "$root/" | sort -r | while read -r target; do
    umount -l "$target" 2>/dev/null || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "check-fresh: copying the root and a clone of $commit" >&2
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The registries are reached as this machine reaches them: a network that inspects TLS
# has a CA of its own, which this machine trusts through its local CAs and Node.js
# through NODE_EXTRA_CA_CERTS. The same go into the root (the local CAs join the bundle
# when setup installs ca-certificates).
if [ -d /usr/local/share/ca-certificates ]; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
node_ca=()
if [ -f "${NODE_EXTRA_CA_CERTS:-}" ]; then
  cp "$NODE_EXTRA_CA_CERTS" "$root/etc/check-fresh-node-ca.pem"
  node_ca=(NODE_EXTRA_CA_CERTS=/etc/check-fresh-node-ca.pem)
fi
git clone --quiet --no-checkout "$repo" "$root/root/brindlecove"
git -C "$root/root/brindlecove" checkout --quiet --detach "$commit"

# What a booted machine has mounted: the kernel's views, the devices with the terminals,
# and a writable /tmp (Debian 12 keeps it on disk: the root's own directory, sticky).
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
chmod 1777 "$root/tmp"

# Runs one of the README's commands in the root, as root, with the plain environment of a
# login shell, and prints its time.
readme_command() {
  local started status=0
  started=$(date +%s)
  echo "check-fresh: $* (in the fresh root)" | tee -a "$log" >&2
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb "${node_ca[@]}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /root/brindlecove && "$@"' bash "$@" </dev/null >>"$log" 2>&1 || status=$?
  local seconds=$(($(date +%s) - started))
  printf 'check-fresh: %s took %dm%02ds: %s\n' "$*" $((seconds / 60)) $((seconds % 60)) \
    "$([ "$status" = 0 ] && echo passed || echo "failed (exit $status)")" | tee -a "$log" >&2
  return "$status"
}

: >"$log"
status=0
readme_command make demo && readme_command make test || status=1
[ "$status" = 0 ] || { tail -n 40 "$log" >&2; echo "check-fresh: the whole output is in $log" >&2; }
exit "$status"
