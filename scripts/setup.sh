#!/usr/bin/env bash
# Installs what building and testing need, only when something is missing, so that
# `make demo` and `make test` work on a fresh Debian machine run as root.
set -euo pipefail

packages=(g++ cmake ninja-build make pkg-config libcurl4-openssl-dev libgtest-dev libgmock-dev
          libbenchmark-dev unicode-data nodejs npm clang-format
          # `make package` and the tests of the package, man page, completions and terminal
          dpkg-dev lintian man-db mandoc zsh fish python3
          # the network interop tests: certificates made at test time, and a real forward
          # proxy (tinyproxy-bin is the proxy without its system service)
          openssl tinyproxy-bin)
if [ "${WITH_CLANG:-0}" = 1 ]; then
  packages+=(clang-19 libclang-rt-19-dev)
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
