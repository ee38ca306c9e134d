#!/usr/bin/env bash
# Runs the Windows build's tests under wine, in a wine prefix of the build tree's own.
#
#   scripts/test-windows.sh BUILD_DIR [ctest options...]
#
# One wine server stays up for the whole run (`wineserver -p`), so each test program
# starts in a fraction of a second instead of paying for a server start, and the
# prefix is initialised once (wineboot) before the first test rather than by it.
set -euo pipefail
build=$(cd "$1" && pwd)
shift

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEARCH=win64
# No .NET or HTML engine: console programs need neither, and installing them would
# ask for downloads.
export WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY

mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true  # one left over from an interrupted run
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure "$@"
