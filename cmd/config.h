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
// from os::homeDirectory (HOME; USERPROFILE on Windows). Fails when that variable is
// unset or empty.
base::Result<std::string> configPath(const os::Environment& env);

// The saved token, trimmed; "" when there is no saved login (file or directory missing).
// A file that cannot be read or parsed fails with its path; a parse failure also says
// how to get rid of the file. So does a file that another user could have planted or
// changed (os::Exposure, of the file or of the login directory), saying how to put it
// right.
base::Result<std::string> loadConfigToken(const os::Environment& env);

// Saves `token` (trimmed, non-empty) and returns the file's path. Replaces the file
// atomically: an earlier saved login survives any failed save. A failure names the
// step (creating the directory, writing, restricting the mode) and the path. A login
// directory that another user could write to is refused as loadConfigToken would refuse
// it, before anything is written.
base::Result<std::string> saveConfigToken(const os::Environment& env, std::string_view token);

struct Removal {
  std::string path;
  bool removed = false;  // false when there was nothing to remove
};
// A failure to remove names the path and the system's reason.
base::Result<Removal> deleteConfig(const os::Environment& env);

// `flagToken` (already trimmed) when not empty; else BRINDLECOVE_TOKEN trimmed when
// not empty; else the saved login.
base::Result<std::string> resolveToken(const os::Environment& env, std::string_view flagToken);

}  // namespace brindlecove
