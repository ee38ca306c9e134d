#!/usr/bin/env bash
# Installs what building and testing need, only when something is missing, so that
# `make demo` and `make test` work on a fresh Debian machine run as root.
#
#   scripts/setup.sh          what the build, the tests and the release need
#   WITH_BENCH=1 ...          and what `make bench` needs; WITH_CLANG=1: what `make fuzz` needs
#   scripts/setup.sh --list   prints every package of every kind, one a line, and installs
#                             nothing (the setup guard test reads it)
#
# Each program that these packages bring for the build and the tests is listed in
# scripts/programs.txt with its package; the system test setup_guard.py fails when one
# comes from a package that is not installed here.
set -euo pipefail

packages=(g++ cmake ninja-build make git pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev unicode-data nodejs npm clang-format
          # number literals to doubles, the same code on every system (header-only)
          libfast-float-dev
          # zlib, OpenSSL, c-ares and libcurl are built from Debian's sources and linked
          # statically (scripts/build-deps.sh); OpenSSL's Configure is a perl program
          dpkg-dev perl
          # `make package` (the .deb and, with Debian's rpm, the .rpm) and the tests of the
          # packages, man page, completions and terminal
          lintian rpm man-db mandoc zsh fish python3
          # an old distribution's root for the portable executable's test
          debootstrap
          # the network interop tests: certificates made at test time, and a real forward
          # proxy (tinyproxy-bin is the proxy without its system service)
          openssl tinyproxy-bin
          # The Windows build: cross compiler, zlib and GoogleTest sources for it, wine to run
          # its tests.
          g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 wine
          # its release files: the MSI (wixl compiles it, msitools' msibuild completes it),
          # Authenticode signatures, reading the resources back (wrestool), and the YAML of
          # the winget manifests in the tests
          wixl msitools osslsigncode icoutils python3-yaml
          # The Linux arm64 build: Debian's cross compiler with its arm64 C library, and
          # qemu to run its tests (the static qemu, which the kernel can start for arm64
          # programs inside another root too)
          g++-aarch64-linux-gnu qemu-user-static
          # The macOS build and its Linux twin (Zig, from tools/zig's npm lock file): LLVM's
          # archiver for their libraries, lipo to join the two macOS slices into one file,
          # objdump to read its load commands in the tests
          llvm-14
          # the package channels' tests: the Homebrew formula read by ruby, the wheels
          # installed into a scratch virtual environment by its pip (ensurepip's wheels)
          ruby python3-venv python3-pip)
bench_packages=(hyperfine curl jq time procps strace)
fuzz_packages=(clang-19 libclang-rt-19-dev)

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${packages[@]}" "${bench_packages[@]}" "${fuzz_packages[@]}"
  exit 0
fi
if [ "${WITH_BENCH:-0}" = 1 ]; then
  packages+=("${bench_packages[@]}")
fi
if [ "${WITH_CLANG:-0}" = 1 ]; then
  packages+=("${fuzz_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine that already has a newer Node.js from elsewhere needs no Debian nodejs/npm.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs/}"); missing=("${missing[@]/npm/}")
fi
read -r -a missing <<<"${missing[*]}"

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The libraries are built from Debian's own sources, so apt needs deb-src entries: first
# those of the machine's own release, which scripts/build-deps.sh falls back to for a
# library whose Debian 13 source the archive does not serve. They are derived from the
# machine's own Debian entries (deb822 or one-line format), in a file of its own, and
# only when no source entry for curl exists yet.
deb_src_file=/etc/apt/sources.list.d/brindlecove-deb-src
# grep reads to the end (no -q): under pipefail, a grep that stops at the first match
# fails apt-cache with SIGPIPE, and every run would update apt's lists again.
if ! apt-cache showsrc curl 2>/dev/null | grep '^Package: curl$' >/dev/null; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: apt has no deb-src entry for curl (run as root, or add one)" >&2
    exit 1
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # Each stanza again with its Types reduced to deb-src.
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$deb_src_file.sources"
  elif grep -qE '^deb ' /etc/apt/sources.list 2>/dev/null; then
    sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$deb_src_file.list"
  else
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
      'Suites: bookworm bookworm-updates' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' >"$deb_src_file.sources"
  fi
  apt-get update
fi

# The libraries linked into the program (zlib, OpenSSL, c-ares, libcurl) are built from
# Debian 13's source packages (scripts/build-deps.sh), whatever Debian the build machine
# runs, so apt needs deb-src entries for trixie, trixie-updates and trixie-security. They
# are the machine's own Debian entries again (deb822 format) with these suites, or
# deb.debian.org's, in a file of their own.
trixie_src_file=/etc/apt/sources.list.d/brindlecove-trixie-src.sources
if [ ! -f "$trixie_src_file" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: apt has no deb-src entry for Debian 13 (run as root, or add $trixie_src_file)" >&2
    exit 1
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E -e 's/^Types:.*/Types: deb-src/' \
      -e '/^Suites:.*-security/{s/.*/Suites: trixie-security/;b}' \
      -e 's/^Suites:.*/Suites: trixie trixie-updates/' \
      /etc/apt/sources.list.d/debian.sources >"$trixie_src_file.new"
  else
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
      'Suites: trixie trixie-updates' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' '' \
      'Types: deb-src' 'URIs: http://deb.debian.org/debian-security' \
      'Suites: trixie-security' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' >"$trixie_src_file.new"
  fi
  mv "$trixie_src_file.new" "$trixie_src_file"
  apt-get update || { rm -f "$trixie_src_file"; echo "setup: apt-get update failed" >&2; exit 1; }
fi
