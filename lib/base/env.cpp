/*
 * Holds the variables in an ordered map filled once from the process, so later lookups and edits
 * work on that copy and leave the process's own environment alone.
 */
#include "lib/base/env.h"

#include <utility>

extern char** environ;

namespace base {

Environment::Environment(std::map<std::string, std::string, std::less<>> vars)
    : vars_(std::move(vars)) {}

Environment Environment::fromProcess() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first '=', so "A=b=c" stores "b=c" under A. emplace keeps the first
    // entry when a name occurs twice.
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void Environment::set(std::string name, std::string value) {
  vars_.insert_or_assign(std::move(name), std::move(value));
}

void Environment::unset(std::string_view name) {
  const auto it = vars_.find(name);
  if (it != vars_.end()) vars_.erase(it);
}

}  // namespace base
