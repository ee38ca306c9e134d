// The catalogue: one record per command that calls a remote tool. Dispatch, the help
// and usage texts, the translation of flags into tool arguments and the generated
// documents (tools/docgen) are all driven by these records. The one other text that
// names the commands, the fixed top-level help, sits beside them, and a test holds its
// rows to them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/flag/flag.h"
#include "lib/json/json.h"

namespace brindlecove {

// The service's public origin, used when BRINDLECOVE_URL does not name another. It
// never ends in "/".
inline constexpr std::string_view defaultOrigin = "https://brindlecove.com";

// One flag of a command.
struct flagDef {
  std::string name = {};  // typed as --name
  std::string arg = {};   // key of the value in the tool arguments; the usage placeholder
  std::string desc = {};  // one line of the command's help
  bool required = false;
  bool boolean = false;  // a switch: true sends arg=true, false sends nothing
  // The values the flag takes when they form a fixed set, as desc names them; empty for a
  // flag that takes any text. The program sends whatever is given: the service judges
  // it, and the set serves the completions and the catalogue for software.
  std::vector<std::string> values = {};
  // Some values of an open set that desc names as examples ("e.g."), offered by the
  // completions but never a limit.
  std::vector<std::string> exampleValues = {};
};

// One catalogue entry.
struct command {
  std::string name = {};  // the command word
  std::string tool = {};  // the remote tool it calls
  std::string summary = {};
  std::string brief = {};  // its row in helpText's command list, shorter than the summary
  bool auth = false;       // refuses to run without a token
  std::vector<flagDef> flags = {};
  bool params = false;        // also takes repeatable --param key=value
  std::string examples = {};  // lines of "  brindlecove ...", no newline after the last

  // "brindlecove <name>" and one piece per flag, without a newline.
  std::string usageLine() const;
  // A line per flag, the --param line, then the examples; each line ends with "\n".
  // Empty for a command with none of them.
  std::string flagHelp() const;
  // The summary, the usage line and the flag help: what `help <name>` and `<name> -h`
  // print (without the final newline).
  std::string help() const;
  // Parses the arguments after the command word into the tool-arguments object.
  // Fails with an errUsage() carrying help() when help was asked for, with the flag
  // parser's message, for positional arguments, and for a required flag left out.
  base::Result<json::Object> parseFlags(std::span<const std::string> args) const;
};

// Every catalogue command, in catalogue order. Built before main() and never changed.
extern const std::vector<command> commands;

// The record named exactly `name` (case-sensitive), or nullptr.
const command* findCommand(std::string_view name);

// What the help shows for --param, and its usage placeholder. The flag's own
// description, which only the flag parser holds, says more.
inline constexpr std::string_view paramFlagHelp =
    "extra parameter for the action, as key=value; repeatable";
inline constexpr std::string_view paramPlaceholder = "key=value";
// The tool argument that carries the --param pairs, as one object.
inline constexpr std::string_view paramsArgument = "params";

// The error that stands for a help request. Its message is the complete help text;
// it is told from every other error by its kind, base::ErrorKind::helpRequested.
base::Error errUsage(std::string msg);

// The value holder behind --param: each set() takes one "key=value" and stores the
// value as JSON when it reads as JSON, else as the text typed. A repeated key keeps
// its last value.
class paramList : public flag::Value {
 public:
  // Fails for text with no key before an "=".
  base::Status set(std::string_view text) override;
  // The pairs as one compact JSON object with sorted keys.
  std::string string() const override;
  const json::Object& pairs() const { return pairs_; }

 private:
  json::Object pairs_;
};

// The top-level help: 48 fixed lines, each ending in "\n". Its command rows are texts of
// their own, the records' `brief` and the built-ins' (cmd/main.h).
extern const std::string helpText;

// The usage error for a command word that names no command, pointing to the help.
std::string unknownCommandMessage(std::string_view name);

}  // namespace brindlecove
