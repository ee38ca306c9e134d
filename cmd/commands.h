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

// The prefixes of the service's two kinds of token, as the help names them: the
// application token that apply returns, and the API token shown on approval.
inline constexpr std::string_view applicationTokenPrefix = "ap_";
inline constexpr std::string_view apiTokenPrefix = "bc_";

// The form a flag's value takes, where its description names one. The service judges the
// value; the form tells software what to send.
enum class valueFormat { any, date, url, email };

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
  // Values of an open set that the service is known to take: those desc names as examples
  // ("e.g.") and the others the service lists itself (a resource tool called without a
  // resource lists its resources and their actions). Offered by the completions and
  // catalogue.json, but never a limit.
  std::vector<std::string> knownValues = {};
  // What the service takes when the flag is left out (the program then sends nothing), as
  // desc names it: a value ("overview (default)")...
  std::string defaultValue = {};
  // ...or the value of another of the command's flags ("defaults to --email"), by name.
  std::string defaultFlag = {};
  valueFormat format = valueFormat::any;
};

// One catalogue entry.
struct command {
  std::string name = {};  // the command word
  std::string tool = {};  // the remote tool it calls
  std::string summary = {};
  std::string brief = {};  // its row in helpText's command list, shorter than the summary
  bool auth = false;       // refuses to run without a token
  // The kinds of token the command is meant for, by prefix, as `brief` names them; empty
  // when it needs none. The program checks only that a token is present (auth), never
  // its kind: the service judges that.
  std::vector<std::string_view> tokens = {};
  std::vector<flagDef> flags = {};
  bool params = false;        // also takes repeatable --param key=value
  std::string examples = {};  // lines of "  brindlecove ...", no newline after the last

  // What a run does at the service besides answering, for software that decides whether
  // running the command again after a failed call is safe: only a run that changes nothing
  // and shows no secret is.
  //
  // Whether some run may change something there (create, update, send, revoke)...
  bool changesState = false;
  // ...unless its --action is one of these, or --action is left out: the runs that only
  // read, where that depends on the action. Empty when it does not.
  std::vector<std::string> readOnlyActions = {};
  // Whether some run may show a secret that the service shows only once (a token)...
  bool showsSecret = false;
  // ...and then only with one of these --action values. Empty when any run may.
  std::vector<std::string> secretActions = {};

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
