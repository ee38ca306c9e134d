#!/usr/bin/env bash
# Gathers the files of a release into one directory, with their SHA256SUMS:
#   - from each Linux build: the packages that `make package` made (PATTERNS);
#   - from the Windows build: the zip, the MSI, and the winget and Scoop manifests;
#   - from the macOS build: the universal tarball;
#   - made from those: the Homebrew formula, the npm packages and the PyPI wheels.
#
#   scripts/release.sh DIST WINDOWS_BUILD MACOS_BUILD 'PATTERN...' LINUX_BUILD...
#
# `make release` runs it after building them all with SOURCE_DATE_EPOCH set to the
# commit's time. DIST is emptied first; every pattern must match exactly one file of each
# Linux build.
set -euo pipefail
dist=$1
windows_build=$2
macos_build=$3
read -r -a patterns <<<"$4"
linux_builds=("${@:5}")

fail() {
  echo "release: $*" >&2
  exit 1
}
rm -rf "$dist"
mkdir -p "$dist"

collect() {  # DIR PATTERN: copies the one file of DIR that matches PATTERN
  local matches=()
  mapfile -t matches < <(find "$1" -maxdepth 1 -type f -name "$2" | LC_ALL=C sort)
  [ "${#matches[@]}" -gt 0 ] || fail "no $2 in $1"
  # Two would be an older build's file beside this one's.
  [ "${#matches[@]}" = 1 ] || fail "more than one $2 in $1: ${matches[*]}"
  cp "${matches[0]}" "$dist/"
}
for build in "${linux_builds[@]}"; do
  for pattern in "${patterns[@]}"; do collect "$build" "$pattern"; done
done
collect "$windows_build" 'brindlecove-*-windows-x86_64.zip'
collect "$windows_build" 'brindlecove-*-windows-x86_64.msi'
collect "$macos_build" 'brindlecove-*-macos-universal.tar.gz'
cp -r "$windows_build/windows-manifests/winget" "$windows_build/windows-manifests/scoop" "$dist/"
# The Homebrew formula, the npm packages and the wheels, for every system whose file is
# among those above: dist/homebrew/, dist/npm/, dist/pypi/.
python3 "$(dirname "${BASH_SOURCE[0]}")/../packaging/channels/make_channels.py" "$dist" "$dist"

# Every file, sorted by name in the C locale, with paths relative to DIST, so the list
# itself is the same wherever it is made.
(cd "$dist" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)
echo "release: $(wc -l <"$dist/SHA256SUMS") files in $dist:"
cat "$dist/SHA256SUMS"
