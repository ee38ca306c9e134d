#!/usr/bin/env bash
# The generated completion scripts: the bash one driven through its completion function
# the way bash calls it (COMP_WORDS, COMP_CWORD), the zsh and fish ones checked by their
# shells' parsers, the PowerShell one by a structural check (PowerShell itself is not
# available on Debian). The values that bash and fish complete after each flag are the
# ones catalogue.json lists for it.
#
#   completion_test.sh COMPLETIONS_DIR CATALOGUE_JSON
set -uo pipefail
# Byte order, as the expected lists are sorted.
export LC_ALL=C
dir=$1
catalogue=$2
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Completes the words given (the last is the one under the cursor) in a fresh bash and
# prints the candidates, one per line.
complete_bash() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=(brindlecove "$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _brindlecove brindlecove "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' completion "$dir/brindlecove.bash" "$@"
}

expect_bash() {
  local want=$1; shift
  local got
  got=$(complete_bash "$@" | sort | tr '\n' ' ')
  got=${got% }
  [ "$got" = "$want" ] || fail "bash completion of [$*]: got [$got], want [$want]"
}

# A command word, with aliases of the built-ins among them; global flags before it.
expect_bash "reclaim recover reporting" re
expect_bash "ad-settings" --json ad
expect_bash "subscriptions" --token tok sub
expect_bash "" --token ""
expect_bash "--help --json --token" --; expect_bash "--token" --t
# A command's flags, and the values a flag's description lists.
expect_bash "--action --code --help --site" recover --
expect_bash "--param" video --pa
expect_bash "confirm start" recover --action ""
expect_bash "start" recover --site x -action st
expect_bash "dns file meta" reclaim --method ""
expect_bash "rotate_token" account --action = r
expect_bash "anchor" ad-settings --resource an
expect_bash "" ask --question ""
# help completes command words; login offers "-".
expect_bash "logout" help logo
expect_bash "" help about ""
expect_bash "-" login ""

# Every flag with values in catalogue.json (a fixed set's enum, an open set's examples)
# completes to exactly those, in bash and in fish.
flag_values=$(python3 - "$catalogue" <<'PY'
import json, sys
for command in json.load(open(sys.argv[1], encoding="utf-8"))["commands"]:
    properties = command["arguments"]["properties"]
    for flag in command["flags"]:
        p = properties[flag["argument"]]
        values = p.get("enum", []) + p.get("examples", [])
        if values:
            print(command["name"], flag["flag"], " ".join(sorted(values)))
PY
) || fail "read $catalogue"
[ -n "$flag_values" ] || fail "no flag values in $catalogue"
while read -r command flag values; do
  expect_bash "$values" "$command" "$flag" ""
  fish_values=$(fish --no-config -c "source $dir/brindlecove.fish; complete -C 'brindlecove $command $flag '" | cut -f1 | sort | tr '\n' ' ')
  [ "${fish_values% }" = "$values" ] || fail "fish completion of $command $flag: got [${fish_values% }], want [$values]"
done <<< "$flag_values"

zsh -n "$dir/_brindlecove" || fail "zsh -n _brindlecove"
fish -n "$dir/brindlecove.fish" || fail "fish -n brindlecove.fish"
python3 "$(dirname "$0")/powershell_check.py" "$dir/brindlecove.ps1" || fail "brindlecove.ps1"

# fish, driven for real: `complete -C` lists what a command line completes to.
fish_got=$(fish --no-config -c "source $dir/brindlecove.fish; complete -C 'brindlecove reclaim --action '" | cut -f1 | sort | tr '\n' ' ')
[ "$fish_got" = "start verify " ] || fail "fish completion of reclaim --action: got [$fish_got]"

[ "$failures" -eq 0 ] && echo "completion checks passed"
exit $((failures > 0))
