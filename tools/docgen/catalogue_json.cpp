#include "tools/docgen/catalogue_json.h"

#include <span>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "lib/json/json.h"

namespace docgen {

namespace {

using brindlecove::command;
using brindlecove::flagDef;

constexpr std::string_view kDescription =
    "The commands of brindlecove that call a tool of the Brindle Cove service, generated "
    "from the program's catalogue. Each gives the tool it calls, whether it needs a token, "
    "its flags in command-line order with the key of the tool argument each one fills, and "
    "`arguments`, a JSON Schema of the object the flags build: a switch given sends true, "
    "a value flag sends its value trimmed of white space, and a flag not given (or given "
    "blank) sends nothing. `enum` lists the values of a flag that takes a fixed set; the "
    "program passes any value on and the service judges it. The built-ins help, version, "
    "login and logout are not listed.";
constexpr std::string_view kParamsDescription =
    "the --param key=value pairs, key to value: a value that reads as JSON is sent as that "
    "JSON value, any other as the text typed";

void stringArray(json::Writer& w, std::span<const std::string> items) {
  w.beginArray();
  for (const std::string& item : items) w.string(item);
  w.endArray();
}

void writeFlagList(json::Writer& w, const command& c) {
  w.beginArray();
  for (const flagDef& f : c.flags) {
    w.beginObject();
    w.key("flag");
    w.string("--" + f.name);
    w.key("argument");
    w.string(f.arg);
    w.endObject();
  }
  if (c.params) {
    w.beginObject();
    w.key("flag");
    w.string("--param");
    w.key("argument");
    w.string(brindlecove::paramsArgument);
    w.key("repeatable");
    w.boolean(true);
    w.endObject();
  }
  w.endArray();
}

void writeProperty(json::Writer& w, const flagDef& f) {
  w.key(f.arg);
  w.beginObject();
  w.key("description");
  w.string(f.desc);
  w.key("type");
  w.string(f.boolean ? "boolean" : "string");
  if (!f.values.empty()) {
    w.key("enum");
    stringArray(w, f.values);
  }
  if (!f.exampleValues.empty()) {
    w.key("examples");
    stringArray(w, f.exampleValues);
  }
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

void writeCommand(json::Writer& w, const command& c) {
  w.beginObject();
  w.key("name");
  w.string(c.name);
  w.key("tool");
  w.string(c.tool);
  w.key("needsToken");
  w.boolean(c.auth);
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

}  // namespace

std::string catalogueJson(std::string_view version) {
  std::string out;
  json::Writer w(out, {.indent = true});
  w.beginObject();
  w.key("description");
  w.string(kDescription);
  w.key("program");
  w.string("brindlecove");
  w.key("version");
  w.string(version);
  w.key("commands");
  w.beginArray();
  for (const command& c : brindlecove::commands) writeCommand(w, c);
  w.endArray();
  w.endObject();
  return out + "\n";
}

}  // namespace docgen
