/*
 * Flattens the catalogue records, the built-in table and the global flag table into views the
 * document generators can walk alike. commandWords sends each record through viewOf, which
 * converts its flags one by one, and then appends the built-ins with just a name and a brief.
 */
#include "tools/docgen/catalogue_view.h"

#include <cctype>
#include <string_view>

#include "cmd/main.h"

namespace docgen {

namespace {

std::string upperCase(std::string_view word) {
  std::string upper(word);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

flagView viewOf(const brindlecove::flagDef& f) {
  flagView view{.name = f.name,
                .placeholder = f.boolean ? "" : f.arg,
                .desc = f.desc,
                .required = f.required,
                .values = f.values};
  // Fixed values come first, then known ones; the view no longer tells them apart.
  view.values.insert(view.values.end(), f.knownValues.begin(), f.knownValues.end());
  return view;
}

}  // namespace

// The view keeps the address of `record`, so the record must outlive it.
commandView viewOf(const brindlecove::command& record) {
  commandView view{.name = record.name, .brief = record.brief, .record = &record};
  for (const brindlecove::flagDef& f : record.flags) view.flags.push_back(viewOf(f));
  if (record.params) {
    view.flags.push_back({.name = "param",
                          .placeholder = std::string(brindlecove::paramPlaceholder),
                          .desc = std::string(brindlecove::paramFlagHelp),
                          .repeatable = true});
  }
  return view;
}

std::vector<commandView> commandWords() {
  std::vector<commandView> words;
  // Iterating by reference matters: a copy would leave each view's record pointer dangling.
  for (const brindlecove::command& c : brindlecove::commands) words.push_back(viewOf(c));
  for (const brindlecove::builtinCommand& b : brindlecove::builtinCommands()) {
    words.push_back({.name = std::string(b.name), .brief = std::string(b.brief)});
  }
  return words;
}

std::vector<flagView> globalFlagViews() {
  std::vector<flagView> views;
  for (const brindlecove::globalFlagDef& f : brindlecove::globalFlags()) {
    views.push_back({.name = std::string(f.name),
                     .placeholder = f.boolean ? "" : upperCase(f.name),
                     .desc = std::string(f.desc)});
  }
  return views;
}

std::string joinedNames(const std::vector<commandView>& words) {
  std::string joined;
  // The separator is skipped while the result is empty, so "a" and "b" give "a b".
  for (const commandView& w : words) joined += (joined.empty() ? "" : " ") + w.name;
  return joined;
}

}  // namespace docgen
