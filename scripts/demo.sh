#!/usr/bin/env bash
# A publisher's first day, run with the real binary against the local sandbox service.
#
#   bash scripts/demo.sh [BUILD_DIR]      (BUILD_DIR defaults to "build"; `make demo` passes it)
#
# The demo always uses the sandbox (sandbox/server.mjs) on a free port of 127.0.0.1, never the
# real service: BRINDLECOVE_URL and BRINDLECOVE_TOKEN from your environment are ignored, and
# HOME points at a temporary directory so that your own saved login is never read or touched.
# The sandbox is stopped when the demo ends, also when a step fails or it is interrupted.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
bin=$build/cmd/brindlecove

fail() {
  echo "demo: $*" >&2
  exit 1
}

[ -x "$bin" ] || fail "no binary at $bin: build it first (make build)"
source "$root/scripts/sandbox.sh"

sandbox_temp_dir
trap 'exit 130' INT
trap 'exit 143' TERM

start_sandbox "$tmp" || fail "cannot run the demo without the sandbox"
url=$sandbox_url

mkdir -p "$tmp/home"
export HOME=$tmp/home
export BRINDLECOVE_URL=$url
unset BRINDLECOVE_TOKEN

# Shows one argument as a shell would need it typed.
quote() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=@,+-]+$ ]]; then
    printf '%s' "$1"
  else
    local s=${1//\\/\\\\}
    s=${s//\"/\\\"}
    s=${s//\$/\\\$}
    s=${s//\`/\\\`}
    printf '"%s"' "$s"
  fi
}

# Prints the command line, runs it, prints its standard output and keeps it in $out. Standard
# error goes straight to the terminal. A failing step ends the demo.
step() {
  local line="brindlecove" arg rc=0
  for arg in "$@"; do line+=" $(quote "$arg")"; done
  printf '\n$ %s\n' "$line"
  out=$("$bin" "$@") || rc=$?
  [ -z "$out" ] || printf '%s\n' "$out"
  [ "$rc" = 0 ] || fail "step failed with exit code $rc: $line"
}

echo "demo: a publisher's first day, against the local sandbox at $url"
echo "demo: (temporary HOME; your BRINDLECOVE_URL, BRINDLECOVE_TOKEN and saved login are not used)"

step about
step ask --question "Where should I put my first ad unit?"
thread=$(sed -n 's/^thread_id: \(thr_[A-Za-z0-9_]*\).*/\1/p' <<<"$out")
step ask --question "And the second?" --thread-id "$thread"

step apply --site https://example.com --email you@example.com --publisher-name "Jane Doe" --agent-name "My Agent"
application_token=$(sed -n 's/^Application token: \(ap_[A-Za-z0-9_]*\)$/\1/p' <<<"$out")
[ -n "$application_token" ] || fail "apply printed no application token"

step login "$application_token"
step status
step status
api_token=$(sed -n 's/^API token: \(bc_[A-Za-z0-9_]*\)$/\1/p' <<<"$out")
[ -n "$api_token" ] || fail "the second status printed no API token"

step integration
step integration --verify
step login "$api_token"
step checklist
step --json reporting --start 2026-07-01 --end 2026-07-30
step ad-settings
step ad-settings --resource anchor --action update --param enabled=true --param position=bottom
step logout

printf '\ndemo: done\n'
