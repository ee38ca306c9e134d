#!/usr/bin/env bash
# Benchmarks of the client, as bench/README.md describes them:
#   (a) start-up of `version`, `help` and a usage error against a plain C++ hello-world,
#       whether the binary is static, its stripped size and what takes the room;
#   (b) one `brindlecove about` session against curl sending the same four requests;
#   (c) a large text result (64 MiB) as JSON and as an event stream, against curl alone
#       and curl piped into a small C decoder;
#   (d) a large structured result (64 MiB) printed with --json.
# Then the JSON benchmark, when it was built.
#
#   bench/run.sh BUILD_DIR
#
# Knobs (environment): STARTUP_RUNS (300), RUNS (100), LARGE_RUNS (10), MEM_RUNS (11),
# LARGE_MIB (64), BASELINE (the path of another build's brindlecove, run side by side with
# this one in every timing and memory measurement, to compare two builds in one run).
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: bench/run.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
cli=$build/cmd/brindlecove
hello=$build/bench/hello
server=$build/bench/mcp_server
json_bench=$build/bench/json_bench
baseline=${BASELINE:-}

STARTUP_RUNS=${STARTUP_RUNS:-300}
RUNS=${RUNS:-100}
LARGE_RUNS=${LARGE_RUNS:-10}
MEM_RUNS=${MEM_RUNS:-11}
LARGE_MIB=${LARGE_MIB:-64}
TOKEN=bench-token

work=$(mktemp -d)
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT


for binary in "$cli" "$hello" "$server" ${baseline:+"$baseline"}; do
  if [[ ! -x $binary ]]; then
    echo "bench: $binary is missing; build the bench targets first (make bench)" >&2
    exit 1
  fi
done

# ---- helpers

# Starts the bench service with the given options and sets `origin` to its URL.
start_server() {
  local name=$1 out
  shift
  out=$work/$name.url
  "$server" "$@" >"$out" &
  server_pids+=($!)
  for _ in $(seq 600); do
    if [[ -s $out ]]; then
      origin=$(head -n 1 "$out")
      return
    fi
    sleep 0.05
  done
  echo "bench: the bench service $* did not start" >&2
  exit 1
}


# ratio, meets, median_of and compare (ms[NAME]: median milliseconds)
source "$(dirname "$0")/compare.sh"

# Median peak resident set (KiB) of MEM_RUNS runs of the given command, output dropped.
peak_kib() {
  for _ in $(seq "$MEM_RUNS"); do
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1
    cat "$work/peak"
  done | median_of
}

mib() {
  awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'
}

summary=$work/summary
report() {
  printf '%s\n' "$*" | tee -a "$summary"
}

# ---- the curl baseline
#
# One curl process cannot carry the session id of its first answer into later requests,
# so the baseline is two: the first sends initialize and prints the session id; the
# second sends notifications/initialized, tools/call and DELETE on one connection
# (--next). Headers and bodies are the client's own, byte for byte, User-Agent and
# Accept-Encoding included. The sh that joins them is the one hyperfine subtracts.

client_version=$("$cli" version | awk '{ print $NF }')
export BENCH_INIT='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"brindlecove-cli","version":"'$client_version'"},"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":true}}}}'
export BENCH_NOTE='{"jsonrpc":"2.0","method":"notifications/initialized","params":{}}'
export BENCH_CALL='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"about","arguments":{}}}'

# The two curl command lines for the service at $1; $2 and $3 prefix each of them (a
# peak-memory wrapper, or nothing).
curl_pair() {
  local endpoint=$1/mcp first=$2 second=$3
  local common="-sS --fail --compressed -A brindlecove-cli/$client_version -H 'Authorization: Bearer $TOKEN'"
  local post="-H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream'"
  local session="-H \"Mcp-Session-Id: \$id\" -H 'Mcp-Protocol-Version: 2025-11-25'"
  printf '%s' "id=\$($first curl $common $post -o /dev/null -w '%header{mcp-session-id}'" \
    " --data-binary \"\$BENCH_INIT\" $endpoint)" \
    " && $second curl $common $post $session --data-binary \"\$BENCH_NOTE\" $endpoint" \
    " --next $common $post $session --data-binary \"\$BENCH_CALL\" $endpoint" \
    " --next $common -H 'Accept:' $session -X DELETE $endpoint"
}

# Median peak of each curl process and of their per-run maximum and sum, in KiB.
curl_peaks() {
  local pair
  pair=$(curl_pair "$1" "/usr/bin/time -f %M -o $work/c1" "/usr/bin/time -f %M -o $work/c2")
  for _ in $(seq "$MEM_RUNS"); do
    sh -c "$pair" >/dev/null 2>&1
    echo "$(cat "$work/c1") $(cat "$work/c2")"
  done >"$work/curl_peaks"
  curl1=$(awk '{ print $1 }' "$work/curl_peaks" | median_of)
  curl2=$(awk '{ print $2 }' "$work/curl_peaks" | median_of)
  curl_max=$(awk '{ print ($1 > $2) ? $1 : $2 }' "$work/curl_peaks" | median_of)
  curl_sum=$(awk '{ print $1 + $2 }' "$work/curl_peaks" | median_of)
}

# ---- machine

report "# brindlecove benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
report "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "$(free -g | awk '/^Mem:/ { print $2 }') GiB, Linux $(uname -r)"
report "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
report "tools: $(hyperfine --version), $(curl --version | head -n 1 | cut -d' ' -f1-2)"

# ---- (a) start-up

mkdir -p "$work/home"
export HOME=$work/home
unset BRINDLECOVE_TOKEN BRINDLECOVE_URL

# Each NAME COMMAND pair of this build, then of the baseline under "old-NAME" when there is
# one: side_by_side NAME ARGUMENTS...
side_by_side() {
  local name=$1
  shift
  pairs+=("$name" "$cli $*")
  [[ -n $baseline ]] && pairs+=("old-$name" "$baseline $*")
  return 0
}

pairs=(hello "$hello")
side_by_side version version
side_by_side help help
side_by_side usage-error frobnicate
compare 4 $((STARTUP_RUNS / 4)) -N -i --warmup 20 -- "${pairs[@]}"
report ""
report "## (a) start-up, median of $STARTUP_RUNS runs each (goal: within 1.0x of hello)"
report "hello: $(printf '%.2f' "${ms[hello]}") ms"
for name in version help usage-error ${baseline:+old-version old-help old-usage-error}; do
  r=$(ratio "${ms[$name]}" "${ms[hello]}")
  report "$name: $(printf '%.2f' "${ms[$name]}") ms, ${r}x hello, goal met: $(meets "$r" 1.0)"
done
for binary in "$cli" ${baseline:+"$baseline"}; do
  # grep reads to the end (no -q), so that readelf never dies of SIGPIPE under pipefail.
  if readelf -l "$binary" | grep INTERP >/dev/null; then
    linked="dynamically linked ($(ldd "$binary" | awk '{ print $1 }' | grep -v vdso | xargs))"
  else
    linked="static: no program interpreter, no shared library"
  fi
  strip -o "$work/stripped" "$binary"
  report "$binary: $linked; stripped $(stat -c %s "$work/stripped") bytes" \
    "= $(awk -v b="$(stat -c %s "$work/stripped")" 'BEGIN { printf "%.1f", b / 1e6 }') MB"
done
# What takes the room: the linker's map (cmd/brindlecove.map), summed by bench/room.awk.
if [[ -f $build/cmd/brindlecove.map ]]; then
  report "room taken, by origin (code and data in the linker map, KB):"
  awk -f "$(dirname "$0")/room.awk" "$build/cmd/brindlecove.map" | sort -n -r | tee -a "$summary"
fi
if command -v strace >/dev/null; then
  strace -f -e trace=openat,socket -o "$work/version.trace" "$cli" version >/dev/null
  report "strace: \`version\` opens $(grep -c openat "$work/version.trace") files and" \
    "$(grep -c socket "$work/version.trace") sockets"
fi

# ---- (b) one session against curl

start_server small
export BRINDLECOVE_URL=$origin BRINDLECOVE_TOKEN=$TOKEN
if ! answer=$("$cli" about 2>&1) || [[ $answer != "bench ok" ]]; then
  echo "bench: \`brindlecove about\` does not work against the bench service yet: $answer" >&2
  exit 1
fi
if ! sh -c "$(curl_pair "$origin" "" "")" | grep '"bench ok"' >/dev/null; then
  echo "bench: the curl baseline failed against the bench service" >&2
  exit 1
fi

pairs=()
side_by_side about about
compare 4 $((RUNS / 4)) --warmup 5 -- "${pairs[@]}" curl "$(curl_pair "$origin" "" "")"
cli_ms=${ms[about]}
curl_ms=${ms[curl]}
r=$(ratio "$cli_ms" "$curl_ms")
cli_kib=$(peak_kib "$cli" about)
curl_peaks "$origin"
report ""
report "## (b) one session (initialize, notifications/initialized, tools/call, DELETE)"
report "wall, median of $RUNS runs each: brindlecove $(printf '%.2f' "$cli_ms") ms, curl $(printf '%.2f' "$curl_ms") ms," \
  "ratio ${r} (goal <= 0.30, met: $(meets "$r" 0.30))"
if [[ -n $baseline ]]; then
  report "baseline: $(printf '%.2f' "${ms[old-about]}") ms, ratio $(ratio "${ms[old-about]}" "$curl_ms");" \
    "peak RSS $(peak_kib "$baseline" about) KiB"
fi
report "peak RSS, median of $MEM_RUNS: brindlecove $cli_kib KiB; curl $curl1 KiB (initialize)" \
  "+ $curl2 KiB (the other three): max $curl_max KiB, sum $curl_sum KiB"
report "goal (no more than curl's max, since its processes run one after the other):" \
  "met: $(meets "$cli_kib" "$curl_max")"

# ---- (c) large results
#
# Against curl's raw transfer (output dropped) and against curl piped into a small C
# decoder (bench/decode_result.c) that prints what the client prints. The client's
# output and the decoder's must be the same bytes.

payload_kib=$((LARGE_MIB * 1024))
decoder=$work/decode_result
cc -O2 -o "$decoder" "$(dirname "$0")/decode_result.c"
report ""
report "## (c) a $LARGE_MIB MiB text result (goals: wall <= 3x curl's raw transfer and <= curl + decoder;" \
  "peak RSS <= 1.5x payload = $((payload_kib * 3 / 2)) KiB)"
for mode in json event-stream; do
  options=(--text-mib "$LARGE_MIB")
  [[ $mode == event-stream ]] && options+=(--event-stream)
  start_server "large-$mode" "${options[@]}"
  export BRINDLECOVE_URL=$origin
  pair=$(curl_pair "$origin" "" "")
  printed=$("$cli" about | wc -c)
  cli_md5=$("$cli" about | md5sum | cut -d' ' -f1)
  decoded_md5=$(sh -c "$pair | $decoder" | md5sum | cut -d' ' -f1)
  if [[ $cli_md5 != "$decoded_md5" ]]; then
    echo "bench: brindlecove and the decoder printed different bytes ($cli_md5, $decoded_md5)" >&2
    exit 1
  fi
  pairs=()
  side_by_side about about
  compare 2 $((LARGE_RUNS / 2)) --warmup 1 -- "${pairs[@]}" curl "$pair" \
    curl+decoder "$pair | $decoder"
  cli_ms=${ms[about]}
  curl_ms=${ms[curl]}
  decoder_ms=${ms[curl+decoder]}
  cli_kib=$(peak_kib "$cli" about)
  curl_peaks "$origin"
  r=$(ratio "$cli_ms" "$curl_ms")
  report "$mode: brindlecove $(printf '%.0f' "$cli_ms") ms, curl $(printf '%.0f' "$curl_ms") ms," \
    "curl + decoder $(printf '%.0f' "$decoder_ms") ms (medians of $LARGE_RUNS): ${r}x curl" \
    "(goal met: $(meets "$r" 3)), at most curl + decoder: $(meets "$cli_ms" "$decoder_ms");" \
    "peak RSS $cli_kib KiB = $(mib "$cli_kib") MiB = $(ratio "$cli_kib" "$payload_kib")x payload" \
    "(goal met: $(meets "$cli_kib" $((payload_kib * 3 / 2)))); curl max $curl_max KiB;" \
    "printed $printed bytes, md5 $cli_md5, the same as the decoder's"
  if [[ -n $baseline ]]; then
    report "$mode baseline: $(printf '%.0f' "${ms[old-about]}") ms, peak RSS $(peak_kib "$baseline" about) KiB"
  fi
done
# ---- (d) a large structured result, printed with --json

start_server large-structured --structured-mib "$LARGE_MIB"
export BRINDLECOVE_URL=$origin
printed=$("$cli" --json about | wc -c)
pairs=()
side_by_side json --json about
compare 2 $((LARGE_RUNS / 2)) --warmup 1 -- "${pairs[@]}"
cli_kib=$(peak_kib "$cli" --json about)
report ""
report "## (d) a $LARGE_MIB MiB structured result printed with --json (goal: peak RSS <= 3x payload" \
  "= $((3 * payload_kib)) KiB)"
report "brindlecove --json: $(printf '%.0f' "${ms[json]}") ms (median of $LARGE_RUNS), peak RSS" \
  "$cli_kib KiB = $(mib "$cli_kib") MiB = $(ratio "$cli_kib" "$payload_kib")x payload" \
  "(goal met: $(meets "$cli_kib" $((3 * payload_kib)))); printed $printed bytes"
if [[ -n $baseline ]]; then
  report "baseline --json: $(printf '%.0f' "${ms[old-json]}") ms, peak RSS $(peak_kib "$baseline" --json about) KiB"
fi
report "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- the JSON benchmark

if [[ -x $json_bench ]]; then
  echo
  echo "## lib/json benchmark"
  "$json_bench"
fi

echo
echo "---- summary"
cat "$summary"
