#include "tools/docgen/completions.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "tools/docgen/catalogue_view.h"

namespace docgen {

namespace {

constexpr std::string_view kGeneratedNote =
    "Generated from the command catalogue by brindlecove-docgen; do not edit.";
constexpr std::string_view kStdinTokenBrief = "read the token from standard input";

// `text` inside single quotes for a POSIX shell (bash, zsh).
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `text` inside single quotes for fish, where \ and ' are escaped with a backslash.
std::string fishQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// `text` inside single quotes for PowerShell, where a quote is doubled.
std::string powershellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : std::string(separator)) + w;
  return out;
}

std::vector<std::string> dashedNames(const std::vector<flagView>& flags) {
  std::vector<std::string> names;
  for (const flagView& f : flags) names.push_back("--" + f.name);
  return names;
}

// The catalogue commands with flags, and login, whose word after it is a token.
bool takesFlags(const commandView& word) { return word.record != nullptr; }

// --------------------------------------------------------------------------------------
// bash

constexpr std::string_view kBashDriver = R"script(
# The command word: the first word after the program's own flags (and --token's value).
_brindlecove_command_index() {
    local i=1 word
    while (( i < COMP_CWORD )); do
        word=${COMP_WORDS[i]}
        case $word in
            --token|-token) (( i += 2 )) ;;
            -*) (( i += 1 )) ;;
            *) echo "$i"; return 0 ;;
        esac
    done
    return 1
}

_brindlecove() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} at command values
    COMPREPLY=()
    if ! at=$(_brindlecove_command_index); then
        case $prev in
            --token|-token) return 0 ;;
        esac
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$_brindlecove_global_flags" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$_brindlecove_commands" -- "$cur"))
        fi
        return 0
    fi
    command=${COMP_WORDS[at]}
    case $command in
        help)
            (( COMP_CWORD == at + 1 )) && COMPREPLY=($(compgen -W "$_brindlecove_commands" -- "$cur"))
            return 0 ;;
        login)
            (( COMP_CWORD == at + 1 )) && COMPREPLY=($(compgen -W "-" -- "$cur"))
            return 0 ;;
    esac
    # "--flag=partial": bash splits the word at the equals sign.
    if [[ $prev == = ]] && (( COMP_CWORD >= 2 )); then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi
    [[ $prev == -[!-]* ]] && prev=-$prev
    if values=$(_brindlecove_values "$command" "$prev"); then
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_brindlecove_flags "$command") --help" -- "$cur"))
    fi
    return 0
}
complete -F _brindlecove brindlecove
)script";

}  // namespace

std::string bashCompletion() {
  const std::vector<commandView> words = commandWords();
  std::ostringstream s;
  s << "# bash completion for brindlecove                          -*- shell-script -*-\n"
    << "# " << kGeneratedNote << "\n\n"
    << "_brindlecove_commands=" << shellQuoted(joinedNames(words)) << "\n"
    << "_brindlecove_global_flags="
    << shellQuoted(joined(dashedNames(globalFlagViews()), " ") + " --help") << "\n\n"
    << "# The flags of a command.\n_brindlecove_flags() {\n    case $1 in\n";
  for (const commandView& w : words) {
    if (!takesFlags(w) || w.flags.empty()) continue;
    s << "        " << w.name << ") echo " << shellQuoted(joined(dashedNames(w.flags), " "))
      << " ;;\n";
  }
  s << "    esac\n}\n\n"
    << "# The values a command's flag lists; fails for a flag that takes no value.\n"
    << "_brindlecove_values() {\n    case \"$1 $2\" in\n";
  for (const commandView& w : words) {
    for (const flagView& f : w.flags) {
      if (f.placeholder.empty()) continue;
      s << "        " << shellQuoted(w.name + " --" + f.name) << ") echo "
        << shellQuoted(joined(f.values, " ")) << " ;;\n";
    }
  }
  s << "        *) return 1 ;;\n    esac\n}\n" << kBashDriver;
  return s.str();
}

// --------------------------------------------------------------------------------------
// zsh

namespace {

// A description inside the brackets of an _arguments option word.
std::string zshBracketed(std::string_view text) {
  std::string out = "[";
  for (char c : text) {
    if (c == '[' || c == ']' || c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out + "]";
}

std::string zshOptionWord(const flagView& f) {
  std::string word = f.repeatable ? "*" : "";
  word += "--" + f.name;
  if (f.placeholder.empty()) return word + zshBracketed(f.desc);
  word += "=" + zshBracketed(f.desc) + ":" + f.placeholder + ":";
  word += f.values.empty() ? " " : "(" + joined(f.values, " ") + ")";
  return word;
}

}  // namespace

std::string zshCompletion() {
  const std::vector<commandView> words = commandWords();
  std::ostringstream s;
  s << "#compdef brindlecove\n# zsh completion for brindlecove. " << kGeneratedNote << "\n\n"
    << "_brindlecove() {\n"
    << "  local curcontext=$curcontext state line ret=1\n"
    << "  local -a commands\n  commands=(\n";
  for (const commandView& w : words) s << "    " << shellQuoted(w.name + ":" + w.brief) << "\n";
  s << "  )\n  _arguments -C \\\n";
  for (const flagView& f : globalFlagViews())
    s << "    " << shellQuoted(zshOptionWord(f)) << " \\\n";
  s << "    '1:command:->command' \\\n    '*::argument:->argument' && ret=0\n"
    << "  case $state in\n"
    << "    command)\n      _describe -t commands 'brindlecove command' commands && ret=0 ;;\n"
    << "    argument)\n      case $words[1] in\n"
    << "        help)\n          (( CURRENT == 2 )) && _describe -t commands command commands "
       "&& ret=0 ;;\n"
    << "        login)\n          _arguments "
    << shellQuoted("1:token:((-\\:" + std::string(kStdinTokenBrief) + "))") << " && ret=0 ;;\n";
  for (const commandView& w : words) {
    if (!takesFlags(w)) continue;
    s << "        " << w.name << ")\n          _arguments \\\n";
    for (const flagView& f : w.flags)
      s << "            " << shellQuoted(zshOptionWord(f)) << " \\\n";
    s << "            '(- *)'{-h,--help}'[show the command'\\''s help]' && ret=0 ;;\n";
  }
  s << "      esac ;;\n  esac\n  return ret\n}\n\n_brindlecove \"$@\"\n";
  return s.str();
}

// --------------------------------------------------------------------------------------
// fish

namespace {

constexpr std::string_view kFishHelpers =
    R"script(# The command word typed so far: the first word after the program's own flags.
function __brindlecove_command
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        switch $words[1]
            case --token -token
                set -e words[1]
                set -q words[1]; and set -e words[1]
            case '-*'
                set -e words[1]
            case '*'
                echo $words[1]
                return 0
        end
    end
    return 1
end

function __brindlecove_needs_command
    not __brindlecove_command >/dev/null
end

function __brindlecove_using
    test "$(__brindlecove_command)" = $argv[1]
end

complete -c brindlecove -f
)script";

}  // namespace

std::string fishCompletion() {
  const std::vector<commandView> words = commandWords();
  std::ostringstream s;
  s << "# fish completion for brindlecove. " << kGeneratedNote << "\n\n" << kFishHelpers;
  for (const flagView& f : globalFlagViews()) {
    s << "complete -c brindlecove -n __brindlecove_needs_command -l " << f.name
      << (f.placeholder.empty() ? "" : " -x") << " -d " << fishQuoted(f.desc) << "\n";
  }
  for (const commandView& w : words) {
    s << "complete -c brindlecove -n __brindlecove_needs_command -a " << fishQuoted(w.name)
      << " -d " << fishQuoted(w.brief) << "\n";
  }
  s << "complete -c brindlecove -n '__brindlecove_using help' -a " << fishQuoted(joinedNames(words))
    << "\n"
    << "complete -c brindlecove -n '__brindlecove_using login' -a - -d "
    << fishQuoted(kStdinTokenBrief) << "\n";
  for (const commandView& w : words) {
    if (!takesFlags(w)) continue;
    const std::string condition = fishQuoted("__brindlecove_using " + w.name);
    for (const flagView& f : w.flags) {
      s << "complete -c brindlecove -n " << condition << " -l " << f.name;
      if (!f.placeholder.empty()) s << " -x";
      if (!f.values.empty()) s << " -a " << fishQuoted(joined(f.values, " "));
      s << " -d " << fishQuoted(f.desc) << "\n";
    }
  }
  return s.str();
}

// --------------------------------------------------------------------------------------
// PowerShell

namespace {

constexpr std::string_view kPowershellDriver = R"script(
    # The words before the cursor; the first is the program itself.
    $words = @($commandAst.CommandElements |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object { $_.ToString() })
    $command = $null
    $at = 1
    while ($at -lt $words.Count) {
        $word = $words[$at]
        if ($word -eq '--token' -or $word -eq '-token') { $at += 2; continue }
        if ($word.StartsWith('-')) { $at += 1; continue }
        $command = $word
        break
    }
    $prev = if ($words.Count -gt 1) { $words[-1] } else { '' }
    if ($prev -match '^-[^-]') { $prev = '-' + $prev }

    $candidates = @()
    if ($null -eq $command) {
        if ($prev -ne '--token') {
            if ($wordToComplete.StartsWith('-')) { $candidates = $globalFlags + @('--help') }
            else { $candidates = @($commands.Keys) }
        }
    } elseif ($command -eq 'help') {
        if ($words.Count -eq $at + 1) { $candidates = @($commands.Keys) }
    } elseif ($command -eq 'login') {
        if ($words.Count -eq $at + 1) { $candidates = @('-') }
    } elseif ($values.ContainsKey("$command $prev")) {
        $candidates = $values["$command $prev"]
    } elseif ($wordToComplete.StartsWith('-') -and $flags.ContainsKey($command)) {
        $candidates = $flags[$command] + @('--help')
    }
    $candidates | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object {
        $tip = if ($commands.Contains($_)) { $commands[$_] } else { $_ }
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $tip)
    }
}
)script";

std::string powershellList(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back(powershellQuoted(item));
  return "@(" + joined(quoted, ", ") + ")";
}

}  // namespace

std::string powershellCompletion() {
  const std::vector<commandView> words = commandWords();
  std::ostringstream s;
  // A byte-order mark, so that Windows PowerShell 5 reads the file as UTF-8.
  s << "\xEF\xBB\xBF# PowerShell completion for brindlecove. " << kGeneratedNote << "\n"
    << "# Load it from your profile:  . \\path\\to\\brindlecove.ps1\n\n"
    << "Register-ArgumentCompleter -Native -CommandName brindlecove, brindlecove.exe "
       "-ScriptBlock {\n"
    << "    param($wordToComplete, $commandAst, $cursorPosition)\n\n"
    << "    $commands = [ordered]@{\n";
  for (const commandView& w : words) {
    s << "        " << powershellQuoted(w.name) << " = " << powershellQuoted(w.brief) << "\n";
  }
  s << "    }\n    $globalFlags = " << powershellList(dashedNames(globalFlagViews())) << "\n"
    << "    $flags = @{\n";
  for (const commandView& w : words) {
    if (!takesFlags(w) || w.flags.empty()) continue;
    s << "        " << powershellQuoted(w.name) << " = " << powershellList(dashedNames(w.flags))
      << "\n";
  }
  s << "    }\n    $values = @{\n";
  for (const commandView& w : words) {
    for (const flagView& f : w.flags) {
      if (f.placeholder.empty()) continue;
      s << "        " << powershellQuoted(w.name + " --" + f.name) << " = "
        << powershellList(f.values) << "\n";
    }
  }
  s << "    }\n" << kPowershellDriver;
  return s.str();
}

}  // namespace docgen
