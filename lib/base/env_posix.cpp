// The POSIX side of the environment: the process's `environ` and HOME.
#include <utility>

#include "lib/base/env.h"

extern char** environ;

namespace base {

Environment Environment::fromProcess() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    // An entry without '=' has no name to be stored under, so it is passed over.
    if (eq == std::string_view::npos) continue;
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

Result<std::string> homeDirectory(const Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  // An empty HOME is refused like an unset one: joinPath skips empty elements, so a path built on
  // it would turn relative.
  if (!home || home->empty()) return std::unexpected(Error("$HOME is not defined"));
  return *std::move(home);
}

}  // namespace base
