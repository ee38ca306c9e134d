// The POSIX side of the environment: the process's `environ` and HOME.
#include <utility>

#include "lib/os/env.h"

extern char** environ;

namespace os {

Environment Environment::fromProcess() {
  Environment env;
  // environ itself can be null, for example after clearenv().
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; emplace keeps the earlier entry
    // when a name occurs twice.
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

base::Result<std::string> homeDirectory(const Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  if (!home || home->empty()) return std::unexpected(base::Error("$HOME is not defined"));
  return *std::move(home);
}

}  // namespace os
