#!/usr/bin/env bash
# A minimal Debian 11 (bullseye) root, as an older system the portable executable must run
# on: glibc 2.31, no libcurl, no CA certificates. debootstrap makes it once and it is kept:
#
#   ${XDG_CACHE_HOME:-~/.cache}/brindlecove/debian11-minbase/
#
# Prints that directory on stdout. Exits with 3 when the Debian archive cannot be reached,
# so that a test can tell "cannot be had here" from a failure.
set -euo pipefail

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/brindlecove
root=$cache_root/debian11-minbase
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ -x "$root/bin/sh" ] && [ -f "$root/etc/debian_version" ]; then
  echo "$root"
  exit 0
fi
command -v debootstrap >/dev/null || { echo "debian11_root: debootstrap is missing: run scripts/setup.sh" >&2; exit 1; }

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/debian11-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! debootstrap --variant=minbase bullseye "$work/root" "$mirror" >"$work/log" 2>&1; then
  if grep -qiE "Failed getting release file|Couldn't download|Temporary failure|unable to fetch" "$work/log"; then
    tail -n 5 "$work/log" >&2
    exit 3
  fi
  tail -n 20 "$work/log" >&2
  exit 1
fi
# Moved into place whole, so an interrupted run never leaves a half-made root behind.
rm -rf "$root"
mv "$work/root" "$root"
echo "$root"
