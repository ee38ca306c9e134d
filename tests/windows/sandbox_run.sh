#!/usr/bin/env bash
# brindlecove.exe under wine against the sandbox service: about, login, a tool call with
# --param, one with --json, and logout.
#
#   sandbox_run.sh WINE EXE sse|json
set -euo pipefail
wine=$1
exe=$2
mode=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

fail() {
  echo "sandbox_run: $*" >&2
  exit 1
}
source "$root/scripts/sandbox.sh"
source "$root/tests/windows/wine_profile.sh"

sandbox_temp_dir

sandbox_args=()
[ "$mode" = json ] && sandbox_args+=(--json-response)
start_sandbox "$tmp" "${sandbox_args[@]}" || fail "no sandbox to run against"
url=$sandbox_url

# Wine sets USERPROFILE itself, to the profile inside its prefix (CTest runs these tests one
# at a time for that reason); the run starts without a saved login there.
find_wine_profile "$wine" || fail "no profile directory in the wine prefix"
home=$profile_windows
home_unix=$profile_unix
rm -f "$home_unix/.config/brindlecove/config.json"
export BRINDLECOVE_URL=$url
unset BRINDLECOVE_TOKEN HTTP_PROXY http_proxy HTTPS_PROXY https_proxy

# Runs one command line; its output lands in $out and $err, its exit code in $code.
run() {
  code=0
  "$wine" "$exe" "$@" >"$tmp/out" 2>"$tmp/err" || code=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
  if grep -q $'\r' "$tmp/out" "$tmp/err"; then fail "$*: a carriage return in the output"; fi
}
expect_success() {
  run "$@"
  [ "$code" = 0 ] || fail "$* exited with $code: $err"
  [ -z "$err" ] || fail "$* wrote to standard error: $err"
  [ -n "$out" ] || fail "$* printed nothing"
}

config="$home\\.config\\brindlecove\\config.json"

expect_success about
expect_success login bc_sandbox_demo
[ "$out" = "token validated and saved to $config" ] || fail "login said: $out"
saved=$(cat "$home_unix/.config/brindlecove/config.json")
[ "$saved" = '{"token":"bc_sandbox_demo"}' ] || fail "the saved login holds: $saved"

expect_success login bc_sandbox_demo  # a second login replaces the file
expect_success ad-settings --resource anchor --action update --param enabled=true --param position=bottom
expect_success --json checklist
node -e 'JSON.parse(require("fs").readFileSync(0, "utf8"))' <"$tmp/out" ||
  fail "--json checklist printed no JSON: $out"

expect_success logout
[ "$out" = "removed $config" ] || fail "logout said: $out"
expect_success logout
[ "$out" = "no saved login (nothing to remove)" ] || fail "the second logout said: $out"

run status
[ "$code" = 2 ] || fail "status without a login exited with $code"
echo "sandbox_run: $mode mode passed"
