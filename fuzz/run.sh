#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60), one after the other, each on a
# scratch copy of its seed corpus (fuzz/corpus-<target>/, ignored by git) so that the
# checked-in seeds stay a handful of readable files while what the fuzzer learns is
# kept between runs on this machine. Fails when any target finds a crash, a failed
# check, a leak, a timeout or runs out of memory; the input that did it is saved under
# fuzz/corpus-artifacts/.
#
# usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -uo pipefail

build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
artifacts="$here/corpus-artifacts"
mkdir -p "$artifacts"

# The last figure libFuzzer gives for `name` (cov, ft, ...) in a log.
last_stat() {
  grep -o "$1: [0-9]*" "$2" | tail -n 1 | grep -o '[0-9]*$'
}

failed=()
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary is missing (configure with -DBRINDLECOVE_FUZZ=ON and build)" >&2
    failed+=("$target")
    continue
  fi
  scratch="$here/corpus-$target"
  mkdir -p "$scratch"
  cp -n "$seeds"* "$scratch"/
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
           -artifact_prefix="$artifacts/$target-")
  if [ -f "$here/$target.dict" ]; then options+=(-dict="$here/$target.dict"); fi

  log="$artifacts/$target.log"
  "$binary" "${options[@]}" "$scratch" >"$log" 2>&1
  status=$?
  echo "$target: $(last_stat stat::number_of_executed_units "$log") runs," \
       "cov $(last_stat cov "$log"), ft $(last_stat ft "$log"), corpus $(ls "$scratch" | wc -l) files"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target failed (exit $status); the end of its log ($log):" >&2
    tail -n 40 "$log" >&2
    failed+=("$target")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
