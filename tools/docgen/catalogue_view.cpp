#include "tools/docgen/catalogue_view.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cmd/main.h"

namespace docgen {

namespace {

constexpr std::string_view kEmDash = "\u2014";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Removes every "(...)" aside.
std::string withoutAsides(std::string_view text) {
  std::string kept;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (depth == 0) kept += c;
    if (c == ')' && depth > 0) --depth;
  }
  return kept;
}

bool isValueWord(std::string_view word) {
  return !word.empty() && word.front() >= 'a' && word.front() <= 'z' &&
         std::ranges::all_of(word, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// Splits "a, b, or c" and "a or b" into their words; empty unless every item is one
// value word and there are at least two.
std::vector<std::string> splitChoices(std::string_view list) {
  std::vector<std::string> values;
  std::string normalized(list);
  for (std::size_t at; (at = normalized.find(" or ")) != std::string::npos;) {
    normalized.replace(at, 4, ",");
  }
  std::istringstream items(normalized);
  for (std::string item; std::getline(items, item, ',');) {
    std::string_view word = trim(item);
    if (word.starts_with("or ")) word = trim(word.substr(3));
    if (word.empty()) continue;
    if (!isValueWord(word)) return {};
    values.emplace_back(word);
  }
  if (values.size() < 2) return {};
  return values;
}

// The row "  <name>   <brief>" of the top-level help's command list.
std::string briefOf(std::string_view name) {
  std::istringstream lines(brindlecove::helpText);
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "  " + std::string(name) + " ";
    if (line.starts_with(prefix) && line.size() > prefix.size() &&
        line.find_first_not_of(' ', prefix.size()) >= prefix.size() + 1) {
      return std::string(trim(std::string_view(line).substr(prefix.size())));
    }
  }
  return {};
}

std::string upperCase(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

flagView viewOf(const brindlecove::flagDef& f) {
  return {.name = f.name,
          .placeholder = f.boolean ? "" : f.arg,
          .desc = f.desc,
          .required = f.required,
          .values = f.boolean ? std::vector<std::string>{} : listedValues(f.desc)};
}

// --param, in the words the command's own help uses for it.
flagView paramView(const brindlecove::command& c) {
  const std::string help = c.flagHelp();
  const auto at = help.find("  --param\t");
  const auto end = help.find('\n', at);
  return {.name = "param",
          .placeholder = "key=value",
          .desc = help.substr(at + 10, end - at - 10),
          .repeatable = true};
}

}  // namespace

std::vector<std::string> listedValues(std::string_view desc) {
  // "(e.g. a, b, c)" lists examples of what the flag takes.
  if (const auto eg = desc.find("(e.g. "); eg != std::string_view::npos) {
    const auto close = desc.find(')', eg);
    return splitChoices(desc.substr(eg + 6, close - eg - 6));
  }
  std::string_view list = desc;
  if (const auto dash = list.find(kEmDash); dash != std::string_view::npos) {
    list = list.substr(dash + kEmDash.size());
  } else if (const auto colon = list.find(": "); colon != std::string_view::npos) {
    list = list.substr(colon + 2);
  }
  return splitChoices(withoutAsides(list));
}

std::vector<commandView> commandWords() {
  std::vector<commandView> words;
  for (const brindlecove::command& c : brindlecove::commands) {
    commandView view{.name = c.name, .brief = briefOf(c.name), .record = &c};
    for (const brindlecove::flagDef& f : c.flags) view.flags.push_back(viewOf(f));
    if (c.params) view.flags.push_back(paramView(c));
    words.push_back(std::move(view));
  }
  for (std::string_view name : brindlecove::builtinNames()) {
    words.push_back({.name = std::string(name), .brief = briefOf(name)});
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
  for (const commandView& w : words) joined += (joined.empty() ? "" : " ") + w.name;
  return joined;
}

}  // namespace docgen
