#!/usr/bin/env bash
# Runs the Linux arm64 build's tests under qemu-aarch64 on this x86-64 machine.
#
#   scripts/test-arm64.sh BUILD_DIR [ctest options...]
#
# CTest starts each test program through qemu (the build's emulator), but the tests also
# start the program itself as a child, in scratch roots too: the kernel is told to start
# every arm64 executable through the static qemu, as Debian's qemu-user-static package
# sets up at boot (/usr/lib/binfmt.d/qemu-aarch64.conf, whose F flag lets it work inside
# another root). That needs root; the registration stays, as the package's would.
set -euo pipefail
build=$(cd "$1" && pwd)
shift

binfmt=/proc/sys/fs/binfmt_misc
fail() {
  echo "test-arm64: $*" >&2
  exit 1
}
need_root() {
  [ "$(id -u)" = 0 ] || fail "the kernel does not start arm64 programs through qemu yet; run as root once"
}
# Inside a container or another root the kernel's table may be registered already but not
# mounted there; it is one table for the whole machine, so mounting it shows the entry.
if [ ! -e "$binfmt/qemu-aarch64" ] && [ ! -e "$binfmt/register" ]; then
  need_root
  mount -t binfmt_misc binfmt_misc "$binfmt" || fail "cannot mount $binfmt"
fi
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  need_root
  conf=/usr/lib/binfmt.d/qemu-aarch64.conf
  [ -f "$conf" ] || fail "$conf is missing: run scripts/setup.sh (qemu-user-static)"
  grep -v '^#' "$conf" >"$binfmt/register" || fail "the kernel refused $conf"
fi
grep -qx enabled "$binfmt/qemu-aarch64" || fail "$binfmt/qemu-aarch64 is disabled"

# The test programs are linked against the arm64 C and C++ libraries; the program itself
# is static and needs none.
export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
ctest --test-dir "$build" "$@"
