# The sandbox service for bash scripts (the demo, the Windows end-to-end test): sourced,
# not run.
#
#   source scripts/sandbox.sh
#   start_sandbox WORK_DIR [server options...] || exit 1   # sets sandbox_url and sandbox_pid
#   stop_sandbox                                            # in the caller's EXIT trap
#   sandbox_temp_dir                                        # or: $tmp, cleaned up on exit
#
# The sandbox listens on a free port of 127.0.0.1; its output goes to files in WORK_DIR.

sandbox_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../sandbox" && pwd)
sandbox_pid=
sandbox_url=

start_sandbox() {
  local work=$1
  shift
  if ! command -v node >/dev/null; then
    echo "node is not installed (scripts/setup.sh installs it)" >&2
    return 1
  fi
  if [ ! -d "$sandbox_root/node_modules/@modelcontextprotocol/sdk" ]; then
    echo "the sandbox's packages are missing: run (cd sandbox && npm ci)" >&2
    return 1
  fi
  node "$sandbox_root/server.mjs" --port 0 "$@" >"$work/sandbox.out" 2>"$work/sandbox.err" &
  sandbox_pid=$!
  local _
  for _ in $(seq 1 600); do
    sandbox_url=$(sed -n 's/^listening on \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$work/sandbox.out")
    [ -n "$sandbox_url" ] && return 0
    if ! kill -0 "$sandbox_pid" 2>/dev/null; then
      echo "the sandbox did not start: $(cat "$work/sandbox.err")" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "the sandbox did not say it was listening within 60 seconds" >&2
  return 1
}

stop_sandbox() {
  if [ -n "$sandbox_pid" ]; then
    kill "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
    sandbox_pid=
  fi
}

# Makes a temporary directory, $tmp, for the sandbox's files and the caller's, and an EXIT
# trap that stops the sandbox and removes the directory however the script ends.
sandbox_temp_dir() {
  tmp=$(mktemp -d)
  trap 'stop_sandbox; rm -rf "$tmp"' EXIT
}
