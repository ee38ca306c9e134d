#!/usr/bin/env bash
# Proves that a release rebuilds bit for bit: builds it twice, at two different paths, and
# compares the two SHA256SUMS. On a difference it names the files that differ and exits 1.
#
#   scripts/check-reproducible.sh [COMMIT]         two clones of COMMIT (default: HEAD),
#                                                  built side by side
#   scripts/check-reproducible.sh --against DIST   one clone of HEAD, against DIST, the
#                                                  release that `make release` made in
#                                                  this checkout from HEAD with no change
#
# Only committed work is built in a clone. Clones use the cached library builds of
# ~/.cache/brindlecove, as any build on this machine does. The make variables of the
# release (RELEASE_LINUX_FILES, ...) may be given in the environment.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}
# Different lengths and names, so a path that leaks shows in the bytes.
places=(a/brindlecove second-place/elsewhere/src)

fail() {
  echo "check-reproducible: $*" >&2
  exit 1
}

# Clones COMMIT at CLONE and makes its release there, in CLONE/dist; its output goes to
# CLONE.log, whose end is shown when it fails.
build_clone() {  # CLONE COMMIT
  local clone=$1 commit=$2
  rm -rf "$clone"
  git clone --quiet --no-checkout "$root" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  echo "check-reproducible: building $commit in $clone" >&2
  # The tests are not part of a release; leaving them out halves the build. The clone's
  # make is a make of its own, not a part of a make that may have started this script.
  if ! env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$clone" release JOBS="$jobs" \
      CMAKE_FLAGS="-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECOVE_TESTS=OFF" \
      >"$clone.log" 2>&1; then
    tail -n 40 "$clone.log" >&2
    echo "check-reproducible: the build in $clone failed" >&2
    return 1
  fi
}

# Compares two releases' SHA256SUMS; returns 1, naming the files, when they differ.
compare() {  # FIRST SECOND COMMIT
  if cmp -s "$1" "$2"; then
    echo "check-reproducible: both builds of $3 give the same $(wc -l <"$1") files:"
    cat "$1"
    return 0
  fi
  echo "check-reproducible: the two builds of $3 differ:" >&2
  diff "$1" "$2" >&2 || true
  return 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/brindlecove-reproducible.XXXXXX")
# Kept when the builds differ, for a closer look (diffoscope compares two files in depth).
trap '[ "${keep:-}" = 1 ] || rm -rf "$work"' EXIT

if [ "${1:-}" = --against ]; then
  dist=${2:?usage: check-reproducible.sh --against DIST}
  [ -f "$dist/SHA256SUMS" ] || fail "no SHA256SUMS in $dist"
  commit=$(git -C "$root" rev-parse HEAD)
  clone=$work/${places[1]}
  mkdir -p "$(dirname "$clone")"
  build_clone "$clone" "$commit"
  compare "$dist/SHA256SUMS" "$clone/dist/SHA256SUMS" "$commit" || {
    keep=1
    fail "the clone is kept in $work; the other release is $dist"
  }
  exit 0
fi

commit=$(git -C "$root" rev-parse "${1:-HEAD}")
# Side by side: each build leaves cores idle (configuring, linking, packing) that the
# other fills.
pids=()
for place in "${places[@]}"; do
  mkdir -p "$work/$(dirname "$place")"
  build_clone "$work/$place" "$commit" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
[ "$status" = 0 ] || exit 1
compare "$work/${places[0]}/dist/SHA256SUMS" "$work/${places[1]}/dist/SHA256SUMS" "$commit" || {
  keep=1
  fail "both trees are kept in $work"
}
