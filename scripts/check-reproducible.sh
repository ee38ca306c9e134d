#!/usr/bin/env bash
# Proves that a release rebuilds bit for bit: builds it twice, at two different paths, and
# compares the two SHA256SUMS. On a difference it names the files that differ and exits 1.
#
#   scripts/check-reproducible.sh [COMMIT]        two clones of COMMIT (default: HEAD)
#   scripts/check-reproducible.sh --against DIST  one clone of HEAD, against DIST, the
#                                                 release that `make release` made in this
#                                                 checkout from HEAD with no change
#
# Only committed work is built in a clone. Clones use the cached library builds of
# ~/.cache/brindlecove, as any build on this machine does. The make variables of the
# release (RELEASE_LINUX_FILES, ...) may be given in the environment.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
against=
if [ "${1:-}" = --against ]; then
  against=$(cd "$2" && pwd)/SHA256SUMS
  [ -f "$against" ] || { echo "check-reproducible: no SHA256SUMS in $2" >&2; exit 1; }
  shift 2
fi
commit=$(git -C "$root" rev-parse "${1:-HEAD}")
jobs=${JOBS:-$(nproc)}

work=$(mktemp -d "${TMPDIR:-/tmp}/brindlecove-reproducible.XXXXXX")
# Kept when the builds differ, for a closer look (diffoscope compares two files in depth).
trap '[ "${keep:-}" = 1 ] || rm -rf "$work"' EXIT
# Different lengths and names, so a path that leaks shows in the bytes.
clones=("$work/a/brindlecove" "$work/second-place/elsewhere/src")
[ -z "$against" ] || clones=("${clones[1]}")

for clone in "${clones[@]}"; do
  git clone --quiet --no-checkout "$root" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  echo "check-reproducible: building $commit in $clone" >&2
  # The tests are not part of a release; leaving them out halves the build.
  make -C "$clone" release JOBS="$jobs" \
    CMAKE_FLAGS="-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECOVE_TESTS=OFF" \
    >"$clone.log" 2>&1 ||
    { tail -n 40 "$clone.log" >&2; echo "check-reproducible: the build in $clone failed" >&2; exit 1; }
done

first=${against:-${clones[0]}/dist/SHA256SUMS}
second=${clones[-1]}/dist/SHA256SUMS
if cmp -s "$first" "$second"; then
  echo "check-reproducible: both builds of $commit give the same $(wc -l <"$first") files:"
  cat "$first"
  exit 0
fi
echo "check-reproducible: the two builds of $commit differ:" >&2
diff "$first" "$second" >&2 || true
keep=1
if [ -n "$against" ]; then
  echo "check-reproducible: the clone is kept in $work; the other release is $(dirname "$against")" >&2
else
  echo "check-reproducible: both trees are kept in $work" >&2
fi
exit 1
