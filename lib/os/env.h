// The process environment as a value, so that the program can be run against a
// made-up environment in tests and nothing reads getenv() behind the caller's back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace os {

// Windows matches variable names without regard to case ("Path" is "PATH"); POSIX
// systems match them exactly.
#ifdef _WIN32
inline constexpr bool kVariableNamesIgnoreCase = true;
#else
inline constexpr bool kVariableNamesIgnoreCase = false;
#endif

// Orders variable names the way the platform tells them apart.
struct VariableNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> vars);
  // A snapshot of the current process's variables, as UTF-8.
  static Environment fromProcess();

  // The variable's value; nullopt when it is unset (an empty value is returned as "").
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string name, std::string value);
  void unset(std::string_view name);

 private:
  std::map<std::string, std::string, VariableNameLess> vars_;
};

// The user's home directory: HOME on POSIX systems, USERPROFILE on Windows, used as it
// is. Fails, naming the variable, when it is unset or empty.
base::Result<std::string> homeDirectory(const Environment& env);

}  // namespace os
