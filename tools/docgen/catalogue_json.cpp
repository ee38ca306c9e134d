/*
 * Renders the command catalogue as one indented JSON document, built in memory and returned as a
 * string. catalogueJson writes the top level and passes each record to writeCommand, which adds
 * the effects, the flag list and the arguments schema in turn. The write helpers append to one
 * shared json::Writer, so the order of calls is the order of the output, and each key must be
 * followed by its value. Commands are read straight from their records, the global flags through
 * globalFlagViews.
 */
#include "tools/docgen/catalogue_json.h"

#include <span>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/main.h"
#include "lib/json/json.h"
#include "tools/docgen/catalogue_view.h"

namespace docgen {

namespace {

using brindlecove::command;
using brindlecove::flagDef;
using brindlecove::valueFormat;

// The backquoted names repeat, as plain text, keys and type words written below; renaming one
// there means editing this prose too.
constexpr std::string_view kDescription =
    "The commands of brindlecove that call a tool of the Brindle Cove service, generated "
    "from the program's catalogue. `global` gives the flags that go before the command word "
    "(after it they are usage errors), `exitCodes` what each exit code means. Each command "
    "gives the tool it calls; whether it needs a token (`needsToken`: without one the program "
    "refuses it before sending anything) and the kinds of token it is for (`tokens`, by "
    "prefix: ap_ the application token, bc_ the API token; the program sends whichever it "
    "has and the service judges the kind); whether a run may change something at the service "
    "(`changesState`; where that depends on --action, the runs with one of "
    "`readOnlyActions`, or without --action, only read) and whether it may show a secret that "
    "the service shows only once (`showsSecret`; where that depends on --action, only the "
    "runs with one of `secretActions` may). Only a run that changes nothing and shows no "
    "secret is safe to repeat after a call that may have run. Its flags follow in "
    "command-line order, each with the key of the tool argument it fills and its `type`: a "
    "`switch` takes no value, a `value` flag takes the next argument; `default` is what the "
    "service takes when the flag is left out (`defaultFrom`: the value of that flag), "
    "`format` the form of the value. `arguments` is a JSON Schema of the object the flags "
    "build: a switch given sends true, a value flag sends its value trimmed of white space, "
    "and a flag not given (or given blank) sends nothing. `enum` lists the values of a flag "
    "that takes a fixed set, `examples` the values the service is known to take for an open "
    "one; the program passes any value on and the service judges it. The built-ins help, "
    "version, login and logout are not listed.";
constexpr std::string_view kGlobalPosition = "beforeCommand";
constexpr std::string_view kParamsDescription =
    "the --param key=value pairs, key to value: a value that reads as JSON is sent as that "
    "JSON value, any other as the text typed";

// The name JSON Schema's `format` has for the form, or "" for none.
std::string_view formatName(valueFormat format) {
  // With no default label, compiler warnings can point out a new valueFormat that lacks a case.
  // `any` breaks out to the empty name, which makes writeValueFacts leave the key out.
  switch (format) {
    case valueFormat::date:
      return "date";
    case valueFormat::url:
      return "uri";
    case valueFormat::email:
      return "email";
    case valueFormat::any:
      break;
  }
  return "";
}

// An empty span would give [], so callers test for emptiness first and leave out the key as well.
void stringArray(json::Writer& w, std::span<const std::string> items) {
  w.beginArray();
  for (const std::string& item : items) w.string(item);
  w.endArray();
}

// Writes key and value, so an object must be open. This is the flag's kind on the command line,
// not its schema type: a boolean flag is "switch" here and "boolean" in writeProperty.
void flagType(json::Writer& w, bool isSwitch) {
  w.key("type");
  w.string(isSwitch ? "switch" : "value");
}

// The default and the format of a value, where there are.
void writeValueFacts(json::Writer& w, const flagDef& f) {
  // Shared by the flag list and the schema. The default is written as a JSON string whatever it
  // holds: 10 becomes "10", in line with the "string" type of a value flag.
  if (!f.defaultValue.empty()) {
    w.key("default");
    w.string(f.defaultValue);
  }
  if (const std::string_view format = formatName(f.format); !format.empty()) {
    w.key("format");
    w.string(format);
  }
}

void writeFlagList(json::Writer& w, const command& c) {
  w.beginArray();
  for (const flagDef& f : c.flags) {
    w.beginObject();
    w.key("flag");
    w.string("--" + f.name);
    w.key("argument");
    w.string(f.arg);
    flagType(w, f.boolean);
    writeValueFacts(w, f);
    // Kept out of writeValueFacts so that it does not reach the schema, where `defaultFrom` is not
    // a JSON Schema keyword.
    if (!f.defaultFlag.empty()) {
      w.key("defaultFrom");
      w.string("--" + f.defaultFlag);
    }
    w.endObject();
  }
  // --param comes from the command's params field, not from a flagDef, so its entry is built by
  // hand and follows the other flags.
  if (c.params) {
    w.beginObject();
    w.key("flag");
    w.string("--param");
    w.key("argument");
    w.string(brindlecove::paramsArgument);
    flagType(w, false);
    w.key("repeatable");
    w.boolean(true);
    w.endObject();
  }
  w.endArray();
}

// Adds one member to the `properties` object the caller has open. It is keyed by the tool
// argument, not the flag name, so two flags of a command sharing an argument would write the same
// key twice.
void writeProperty(json::Writer& w, const flagDef& f) {
  w.key(f.arg);
  w.beginObject();
  w.key("description");
  w.string(f.desc);
  w.key("type");
  w.string(f.boolean ? "boolean" : "string");
  // `enum` makes a validator reject other values; `examples` is only an annotation and rejects
  // nothing.
  if (!f.values.empty()) {
    w.key("enum");
    stringArray(w, f.values);
  }
  if (!f.knownValues.empty()) {
    w.key("examples");
    stringArray(w, f.knownValues);
  }
  writeValueFacts(w, f);
  w.endObject();
}

// The tool-arguments object that parseFlags builds for the command.
void writeArgumentsSchema(json::Writer& w, const command& c) {
  w.beginObject();
  w.key("$schema");
  w.string("https://json-schema.org/draft/2020-12/schema");
  w.key("type");
  w.string("object");
  w.key("properties");
  w.beginObject();
  for (const flagDef& f : c.flags) writeProperty(w, f);
  // No inner properties are listed, so this object accepts any keys: the additionalProperties rule
  // below covers only the outer object.
  if (c.params) {
    w.key(brindlecove::paramsArgument);
    w.beginObject();
    w.key("description");
    w.string(kParamsDescription);
    w.key("type");
    w.string("object");
    w.endObject();
  }
  w.endObject();
  // Collected first so that the key can be left out when nothing is required. The entries are
  // argument keys, as in `properties`, because the schema matches names of the object and not
  // flags.
  std::vector<std::string> required;
  for (const flagDef& f : c.flags) {
    if (f.required) required.push_back(f.arg);
  }
  if (!required.empty()) {
    w.key("required");
    stringArray(w, required);
  }
  w.key("additionalProperties");
  w.boolean(false);
  w.endObject();
}

// Whether a run changes state or shows a secret, and for which actions, where that
// depends on them.
void writeEffects(json::Writer& w, const command& c) {
  // Both booleans are always written, the action lists only when they have entries, so a missing
  // list means the boolean holds whatever the action.
  w.key("changesState");
  w.boolean(c.changesState);
  if (!c.readOnlyActions.empty()) {
    w.key("readOnlyActions");
    stringArray(w, c.readOnlyActions);
  }
  w.key("showsSecret");
  w.boolean(c.showsSecret);
  if (!c.secretActions.empty()) {
    w.key("secretActions");
    stringArray(w, c.secretActions);
  }
}

void writeCommand(json::Writer& w, const command& c) {
  w.beginObject();
  w.key("name");
  w.string(c.name);
  w.key("tool");
  w.string(c.tool);
  w.key("needsToken");
  w.boolean(c.auth);
  w.key("tokens");
  // Unlike the action lists, this array is written even when empty, as [].
  w.beginArray();
  for (const std::string_view prefix : c.tokens) w.string(prefix);
  w.endArray();
  writeEffects(w, c);
  w.key("summary");
  w.string(c.summary);
  w.key("usage");
  w.string(c.usageLine());
  w.key("flags");
  writeFlagList(w, c);
  w.key("arguments");
  writeArgumentsSchema(w, c);
  w.endObject();
}

// The flags before the command word, and the usage line they make with it.
void writeGlobal(json::Writer& w) {
  const std::vector<flagView> flags = globalFlagViews();
  std::string usage = "brindlecove";
  for (const flagView& f : flags) {
    // A flag `token` with placeholder `TOKEN` adds " [--token TOKEN]", and a switch adds only its
    // name in brackets. The parentheses keep the conditional from taking in the whole
    // concatenation.
    usage += " [--" + f.name + (f.placeholder.empty() ? "" : " " + f.placeholder) + "]";
  }
  usage += " <command> [flags]";

  w.beginObject();
  w.key("usage");
  w.string(usage);
  w.key("position");
  w.string(kGlobalPosition);
  w.key("flags");
  w.beginArray();
  for (const flagView& f : flags) {
    w.beginObject();
    w.key("flag");
    w.string("--" + f.name);
    // A flagView has no boolean field; an empty placeholder is what marks a switch.
    flagType(w, f.placeholder.empty());
    if (!f.placeholder.empty()) {
      w.key("placeholder");
      w.string(f.placeholder);
    }
    w.key("description");
    w.string(f.desc);
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

void writeExitCodes(json::Writer& w) {
  w.beginArray();
  for (const brindlecove::exitCodeDef& e : brindlecove::exitCodes()) {
    w.beginObject();
    w.key("code");
    w.integer(e.code);
    w.key("meaning");
    w.string(e.meaning);
    w.endObject();
  }
  w.endArray();
}

}  // namespace

std::string catalogueJson(std::string_view version) {
  std::string out;
  // The writer fills `out`, which is complete only once the outermost object is closed.
  json::Writer w(out, {.indent = true});
  w.beginObject();
  w.key("description");
  w.string(kDescription);
  w.key("program");
  w.string("brindlecove");
  w.key("version");
  w.string(version);
  w.key("global");
  writeGlobal(w);
  w.key("exitCodes");
  writeExitCodes(w);
  w.key("commands");
  w.beginArray();
  // Keeps the catalogue's order, which docgen_test.cpp checks.
  for (const command& c : brindlecove::commands) writeCommand(w, c);
  w.endArray();
  w.endObject();
  return out + "\n";
}

}  // namespace docgen
