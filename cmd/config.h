// The saved login: where it lives, reading, writing and removing it, and the rule
// that picks the token for a command (flag, then environment, then saved login).
// Nothing here prints; every operation returns its result or an error.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/os/env.h"

namespace brindlecove {

// <home>/.config/brindlecove/config.json, cleaned lexically, with the home directory
// from os::homeDirectory (HOME; USERPROFILE on Windows).
// Error: "locate home directory: $HOME is not defined" ("%userprofile% ..." on Windows).
base::Result<std::string> configPath(const os::Environment& env);

// The saved token, trimmed; "" when there is no saved login (file or directory missing).
// Errors: "read <path>: <os error>", "parse <path>: <reason> (run 'brindlecove logout' to
// remove it)".
base::Result<std::string> loadConfigToken(const os::Environment& env);

// Saves `token` (trimmed, non-empty) and returns the file's path. Replaces the file
// atomically: an earlier saved login survives any failed save.
// Errors: "create <dir>: ...", "write <path>: ...", "chmod <path>: ...".
base::Result<std::string> saveConfigToken(const os::Environment& env, std::string_view token);

struct Removal {
  std::string path;
  bool removed = false;  // false when there was nothing to remove
};
// Error: "remove <path>: <os error>".
base::Result<Removal> deleteConfig(const os::Environment& env);

// `flagToken` (already trimmed) when not empty; else BRINDLECOVE_TOKEN trimmed when
// not empty; else the saved login.
base::Result<std::string> resolveToken(const os::Environment& env, std::string_view flagToken);

}  // namespace brindlecove
