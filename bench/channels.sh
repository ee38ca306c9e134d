#!/usr/bin/env bash
# The program as the package channels install it, against the bare program, side by side
# in one run: `version` and one `about` session against the sandbox, through
#   - the command that `npm install -g` made (install scripts on: the native program),
#   - the same with --ignore-scripts (the Node.js fallback, for the record: no goal),
#   - the command that pip installed from the wheel,
# each against the program of the release's Linux x86-64 tarball (goal: within 1.1x).
#
#   bench/channels.sh RELEASE_DIR      a release with npm/ and pypi/ (make release's dist/)
#
# Knobs (environment): RUNS (200; about 5 minutes on a busy 2-core VM, mostly the Node.js
# fallback). Everything is installed into a scratch directory from the release's own
# files, with no registry.
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: bench/channels.sh RELEASE_DIR" >&2
  exit 2
fi
dist=$(cd "$1" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
RUNS=${RUNS:-200}

work=$(mktemp -d)
source "$bench/../scripts/sandbox.sh"
trap 'stop_sandbox; rm -rf "$work"' EXIT
# ratio, meets, median_of and compare (ms[NAME]: median milliseconds)
source "$bench/compare.sh"

tarballs=("$dist"/brindlecove-*-linux-x86_64.tar.gz)
[[ -f ${tarballs[0]} ]] || { echo "bench: no Linux x86-64 tarball in $dist" >&2; exit 1; }
name=$(basename "${tarballs[0]}" .tar.gz)
version=${name#brindlecove-}
version=${version%-linux-x86_64}
tar -xzf "${tarballs[0]}" -C "$work"
bare=$work/$name/bin/brindlecove

npm_install() {  # PREFIX [OPTION...]
  local prefix=$1
  shift
  npm install -g --prefix "$prefix" --cache "$work/npm-cache" --offline \
    --registry http://127.0.0.1:9/ --no-audit --no-fund --loglevel=error "$@" \
    "$dist/npm/brindlecove-cli-linux-x64-$version.tgz" "$dist/npm/brindlecove-cli-$version.tgz" >/dev/null
}
npm_install "$work/npm"
npm_install "$work/npm-no-scripts" --ignore-scripts
python3 -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-index \
  "$dist"/pypi/brindlecove-"$version"-py3-none-manylinux_2_17_x86_64*.whl

mkdir -p "$work/home"
export HOME=$work/home
unset BRINDLECOVE_TOKEN
start_sandbox "$work" || exit 1
export BRINDLECOVE_URL=$sandbox_url

echo "# the channels' commands against the bare program, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "release $version; $(hyperfine --version); $(node --version); $(python3 --version)"
for command in version about; do
  compare 4 $((RUNS / 4)) -N --warmup 10 -- bare "$bare $command" \
    npm "$work/npm/bin/brindlecove $command" \
    npm-ignore-scripts "$work/npm-no-scripts/bin/brindlecove $command" \
    pip "$work/venv/bin/brindlecove $command"
  line="$command (median of $RUNS): bare $(printf '%.2f' "${ms[bare]}") ms"
  for channel in npm pip npm-ignore-scripts; do
    r=$(ratio "${ms[$channel]}" "${ms[bare]}")
    line+="; $channel $(printf '%.2f' "${ms[$channel]}") ms = ${r}x"
    [[ $channel == npm-ignore-scripts ]] || line+=" (goal <= 1.1x met: $(meets "$r" 1.1))"
  done
  echo "$line"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
