// The process environment as a value, so that the program can be run against a
// made-up environment in tests and nothing reads getenv() behind the caller's back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> vars);
  // A snapshot of the current process's variables.
  static Environment fromProcess();

  // The variable's value; nullopt when it is unset (an empty value is returned as "").
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string name, std::string value);
  void unset(std::string_view name);

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace base
