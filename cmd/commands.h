// The catalogue: one record per command that calls a remote tool. Dispatch, the help
// and usage texts and the translation of flags into tool arguments are all driven by
// these records; nothing else in the program knows about individual commands.
#pragma once

#include <iosfwd>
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
};

// One catalogue entry.
struct command {
  std::string name = {};  // the command word
  std::string tool = {};  // the remote tool it calls
  std::string summary = {};
  bool auth = false;  // refuses to run without a token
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
  // Errors: an errUsage() carrying help() when help was asked for; the flag parser's
  // message; "unexpected positional arguments: ..."; "--<flag> is required".
  base::Result<json::Object> parseFlags(std::span<const std::string> args) const;
};

// Every catalogue command, in catalogue order. Built before main() and never changed.
extern const std::vector<command> commands;

// The record named exactly `name` (case-sensitive), or nullptr.
const command* findCommand(std::string_view name);

// The error that stands for a help request. Its message is the complete help text;
// it is told from every other error by its kind, base::ErrorKind::helpRequested.
base::Error errUsage(std::string msg);

// The value holder behind --param: each set() takes one "key=value" and stores the
// value as JSON when it reads as JSON, else as the text typed. A repeated key keeps
// its last value.
class paramList : public flag::Value {
 public:
  // Error: "--param must be key=value, got %q".
  base::Status set(std::string_view text) override;
  // The pairs as one compact JSON object with sorted keys.
  std::string string() const override;
  const json::Object& pairs() const { return pairs_; }

 private:
  json::Object pairs_;
};

// The top-level help: 48 fixed lines, each ending in "\n".
extern const std::string helpText;

// Prints the help of a catalogue command or of login, logout or version to `out` and
// returns 0; for any other name prints the unknown-command message to `err` and
// returns 2.
int commandHelp(std::string_view name, std::ostream& out, std::ostream& err);

// "unknown command %q — run 'brindlecove help' for the command list\n"
std::string unknownCommandMessage(std::string_view name);

}  // namespace brindlecove
