/*
 * Keeps variables in a map whose comparator decides which names are the same, so lookup,
 * assignment and removal all follow the platform's case rule.
 */
#include "lib/os/env.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace os {
namespace {

// Windows folds only as far as this matters for real variable names: ASCII letters.
char foldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool VariableNameLess::operator()(std::string_view a, std::string_view b) const {
  if constexpr (!kVariableNamesIgnoreCase) return a < b;
  // "Path" and "PATH" fold alike, neither is less, and the map takes them for one key.
  return std::ranges::lexicographical_compare(
      a, b, [](char x, char y) { return foldAscii(x) < foldAscii(y); });
}

Environment::Environment(std::map<std::string, std::string, std::less<>> vars)
    : vars_(std::make_move_iterator(vars.begin()), std::make_move_iterator(vars.end())) {}

std::optional<std::string> Environment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void Environment::set(std::string name, std::string value) {
  // Assigning to an equivalent name replaces the value but keeps the key's first spelling.
  vars_.insert_or_assign(std::move(name), std::move(value));
}

void Environment::unset(std::string_view name) {
  const auto it = vars_.find(name);
  if (it != vars_.end()) vars_.erase(it);
}

}  // namespace os
