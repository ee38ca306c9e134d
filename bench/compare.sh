# What the bench scripts share: comparing commands side by side with hyperfine. Sourced;
# the caller sets `work` to a scratch directory.

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# "yes" when $1 <= $2, else "NO".
meets() {
  awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "yes" : "NO" }'
}

median_of() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Times commands with hyperfine and sets ms[NAME] to the median wall time of each, in
# milliseconds:
#   compare ROUNDS RUNS [HYPERFINE OPTIONS...] -- NAME COMMAND [NAME COMMAND...]
# The runs are split into ROUNDS, the order of the commands reversed every other round,
# so that a change of load on the shared machine does not favour one of them; the
# median is taken over the runs of all rounds. hyperfine's own output goes to
# $work/hyperfine.log.
declare -A ms
compare() {
  local rounds=$1 runs=$2 round i
  shift 2
  local options=() names=() commands=() order
  while [[ $1 != -- ]]; do
    options+=("$1")
    shift
  done
  shift
  while [[ $# -gt 0 ]]; do
    names+=("$1")
    commands+=("$2")
    shift 2
  done
  rm -f "$work"/times.*
  for ((round = 0; round < rounds; round++)); do
    order=$(seq 0 $((${#names[@]} - 1)))
    ((round % 2)) && order=$(echo "$order" | tac)
    local arguments=()
    for i in $order; do arguments+=(-n "${names[i]}" "${commands[i]}"); done
    hyperfine "${options[@]}" --runs "$runs" --export-json "$work/round.json" \
      "${arguments[@]}" >>"$work/hyperfine.log" 2>&1 || {
      cat "$work/hyperfine.log" >&2
      exit 1
    }
    for i in "${!names[@]}"; do
      jq -r --arg name "${names[i]}" '.results[] | select(.command == $name) | .times[]' \
        "$work/round.json" >>"$work/times.$i"
    done
  done
  for i in "${!names[@]}"; do
    ms[${names[i]}]=$(awk '{ print $1 * 1000 }' "$work/times.$i" | median_of)
  done
}

