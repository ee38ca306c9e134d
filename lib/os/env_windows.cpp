// The Windows side of the environment: the process's UTF-16 environment block and
// USERPROFILE.
#include <windows.h>

#include <utility>

#include "lib/os/env.h"
#include "lib/os/windows_text.h"

namespace os {

Environment Environment::fromProcess() {
  Environment env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::string text = fromWide(entry);
    // "=C:=C:\work" and the like record each drive's current directory for cmd.exe;
    // they are not variables (a name cannot start with '=').
    const auto eq = text.find('=', 1);
    if (text.starts_with('=') || eq == std::string::npos) continue;
    env.vars_.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

base::Result<std::string> homeDirectory(const Environment& env) {
  std::optional<std::string> home = env.get("USERPROFILE");
  if (!home || home->empty()) return std::unexpected(base::Error("%userprofile% is not defined"));
  return *std::move(home);
}

}  // namespace os
