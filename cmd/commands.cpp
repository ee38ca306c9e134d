/*
 * Turns the catalogue's records into what the program does with a command word: it finds the
 * record, writes its usage and help texts from the flags listed there, and translates typed
 * arguments into the object sent to the remote tool. parseFlags builds a flag set from the record,
 * lets it fill one slot per flag and a paramList for the --param pairs, then checks the slots and
 * copies them into the result. Nothing is printed here. A request for help comes back as an error
 * whose message is the full help text, told apart by its kind, so callers must look at the kind
 * before treating an error as a failure.
 */
#include "cmd/commands.h"

#include <string>
#include <utility>

#include "lib/base/text.h"
#include "lib/flag/flag.h"

namespace brindlecove {

namespace {

// The flag's own description; the help shows the shorter paramFlagHelp instead.
constexpr std::string_view kParamDesc =
    "extra parameter for the action, as key=value; repeatable (values that parse as JSON keep "
    "their type)";

// Puts the space before each word except the first, so no words give an empty string and a single
// word comes back unchanged.
std::string joinWithSpaces(std::span<const std::string> words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return joined;
}

}  // namespace

// Compares the records one by one in catalogue order, so if two shared a name the earlier would
// win. The loop variable must stay a reference: the address returned points into the catalogue
// itself, which lives as long as the program, and not at a copy that ends with the loop.
const command* findCommand(std::string_view name) {
  for (const command& c : commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The kind is what marks the help request. parseFlags relies on it in both directions: it
// recognises the parser's own help error by this kind and returns its replacement with the same
// one.
base::Error errUsage(std::string msg) {
  return base::Error(std::move(msg), base::ErrorKind::helpRequested);
}

// The message brings its own line feed, unlike the errors of parseFlags, so a caller that adds one
// to every message would print a blank line after this one.
std::string unknownCommandMessage(std::string_view name) {
  return "unknown command " + base::quote(name) +
         " — run 'brindlecove help' for the command list\n";
}

// The placeholder is the argument's key, not the flag's name: the site flag of recover prints as
// "--site <site_url>". Square brackets mark what may be left out, so the start flag of reporting
// prints as "[--start <start_date>]".
std::string command::usageLine() const {
  std::string line = "brindlecove " + name;
  for (const flagDef& f : flags) {
    // Tested before `required`, so a switch is shown in brackets and without a placeholder
    // whatever its `required` says. parseFlags agrees: it does not enforce `required` on a switch.
    if (f.boolean) {
      line += " [--" + f.name + "]";
    } else if (f.required) {
      line += " --" + f.name + " <" + f.arg + ">";
    } else {
      line += " [--" + f.name + " <" + f.arg + ">]";
    }
  }
  if (params) line += " [--param " + std::string(paramPlaceholder) + " ...]";
  return line;
}

std::string command::flagHelp() const {
  std::string block;
  for (const flagDef& f : flags) {
    // The tab separates the flag from its description; the columns are not padded here.
    block += "  --" + f.name + "\t" + f.desc + (f.required ? " (required)" : "") + "\n";
  }
  if (params) block += "  --param\t" + std::string(paramFlagHelp) + "\n";
  // The stored examples have no line feed after the last one, so it is added here, and the one in
  // front makes the blank line that sets them off from the flags.
  if (!examples.empty()) block += "\nexamples:\n" + examples + "\n";
  return block;
}

std::string command::help() const {
  return summary + "\n\nusage: " + usageLine() + "\n\n" + flagHelp();
}

base::Status paramList::set(std::string_view text) {
  // Only the first "=" separates, so "filter=a=b" gives the key "filter" and the value "a=b".
  const std::size_t eq = text.find('=');
  const std::string_view key =
      eq == std::string_view::npos ? std::string_view() : base::trimSpace(text.substr(0, eq));
  // Covers three inputs at once: no "=" at all, nothing before it, and only white space before it.
  // It also guards the line that takes the value, since past this point `eq` is a real position
  // and eq + 1 is at most the length of the text. "key=" is therefore accepted, with an empty
  // value.
  if (key.empty()) {
    return std::unexpected(base::Error("--param must be key=value, got " + base::quote(text)));
  }
  const std::string_view value = text.substr(eq + 1);
  // A value that is not one JSON text travels as the text typed, untrimmed.
  auto parsed = json::parse(value);
  // "enabled=true" stores the JSON value true and "position=bottom" the text "bottom". "id=123"
  // stores a number; to send those digits as text the value must be typed with its JSON quotes, as
  // in id="123", and those quotes must survive the shell.
  pairs_.set(std::string(key), parsed ? std::move(*parsed) : json::Value(value));
  return {};
}

std::string paramList::string() const { return json::write(json::Value(pairs_)); }

// Works in stages: register the flags, parse, refuse what is left over, check the required flags,
// then build the object. The slots and `extra` are written through pointers during the parse and
// read only after it has succeeded.
base::Result<json::Object> command::parseFlags(std::span<const std::string> args) const {
  // One slot per flag, sized up front so that the parser's pointers stay valid.
  struct slot {
    std::string text;
    bool on = false;
  };
  std::vector<slot> slots(flags.size());
  paramList extra;

  // Whatever the set would print is dropped: run() reports errors itself.
  flag::FlagSet set(name, nullptr);
  // The index ties flags[i] to slots[i] here and in both loops below, so they must all walk the
  // record's flags in the same order.
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i].boolean) {
      set.boolVar(&slots[i].on, flags[i].name, flags[i].desc);
    } else {
      set.stringVar(&slots[i].text, flags[i].name, flags[i].desc);
    }
  }
  if (params) set.var(&extra, "param", std::string(kParamDesc));

  if (auto parsed = set.parse(args); !parsed) {
    // The parser only reports that help was asked for; its error is replaced by one that carries
    // this command's help. Every other parser error is passed on as it came.
    if (parsed.error().kind() == base::ErrorKind::helpRequested) {
      return std::unexpected(errUsage(help()));
    }
    return std::unexpected(std::move(parsed.error()));
  }
  // Comes before the check for required flags, so `ask hello` is told about the stray word "hello"
  // and not about the missing --question.
  if (!set.args().empty()) {
    return std::unexpected(
        base::Error("unexpected positional arguments: " + joinWithSpaces(set.args())));
  }
  for (std::size_t i = 0; i < flags.size(); ++i) {
    // A value of only white space counts as left out, so --question "  " fails here. Switches are
    // exempt because their text slot is never filled and would look empty even when the switch was
    // given.
    if (flags[i].required && !flags[i].boolean && base::trimSpace(slots[i].text).empty()) {
      return std::unexpected(base::Error("--" + flags[i].name + " is required"));
    }
  }

  // Values are stored under the argument's key, so --site reaches the tool as "site_url". They are
  // trimmed and stay text even when they read as JSON; only --param values are parsed.
  json::Object arguments;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i].boolean) {
      // A switch that is off adds no key at all, and --verify=false is the same as leaving it out.
      if (slots[i].on) arguments.set(flags[i].arg, true);
    } else if (const std::string_view value = base::trimSpace(slots[i].text); !value.empty()) {
      // An optional flag given an empty or blank value is left out of the object, exactly as if it
      // had not been typed. An empty string can therefore not be sent through a named flag.
      arguments.set(flags[i].arg, value);
    }
  }
  // The pairs go in as one nested object under their own key, so a --param named like a flag, such
  // as action=get, does not overwrite that flag's argument. Without any pairs the key is absent
  // instead of holding an empty object; this also covers commands that do not take --param, where
  // `extra` was never registered.
  if (!extra.pairs().empty()) arguments.set(std::string(paramsArgument), extra.pairs());
  return arguments;
}

}  // namespace brindlecove
