#include "cmd/config.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/path.h"
#include "lib/base/text.h"
#include "lib/json/json.h"
#include "lib/os/file.h"

namespace brindlecove {
namespace {

// A real login is a few hundred bytes; anything this large is not one, and reading
// it whole would only waste memory.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

constexpr std::string_view kLogoutHint = " (run 'brindlecove logout' to remove it)";

base::Result<std::string> loginDirectory(const os::Environment& env) {
  auto home = os::homeDirectory(env);
  if (!home) return std::unexpected(base::wrap("locate home directory", std::move(home.error())));
  return base::joinPath({*home, ".config", "brindlecove"});
}

std::string configPathIn(std::string_view loginDir) {
  return base::joinPath({loginDir, "config.json"});
}

// Member names match "token" exactly or, failing that, without regard to case.
bool namesToken(std::string_view name) {
  return name == "token" || base::foldName(name) == "TOKEN";
}

// The token held by the file's content, untrimmed; "" when it holds none.
base::Result<std::string> decodeToken(std::string_view content) {
  auto value = json::parse(content);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->isNull()) return "";
  if (!value->isObject()) {
    return std::unexpected(base::Error("found " + std::string(json::describeType(value->type())) +
                                       " instead of an object"));
  }
  // Every matching member assigns in turn, as a decoder into a record would, so the
  // last string wins and a null leaves the token as it was.
  std::string token;
  for (const auto& [name, member] : value->asObject().members()) {
    if (!namesToken(name) || member.isNull()) continue;
    if (!member.isString()) {
      return std::unexpected(base::Error("member " + base::quote(name) + " is " +
                                         std::string(json::describeType(member.type())) +
                                         ", not a string"));
    }
    token = member.asString();
  }
  return token;
}

// Permission bits as chmod writes them: 0666, 1777.
std::string octalMode(std::uint32_t mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// Fails when another user could have a say in the login directory, saying how to put it
// right.
base::Status checkDirectory(const std::string& dir) {
  auto exposure = os::exposureOf(dir);
  if (!exposure) return std::unexpected(std::move(exposure.error()));
  if (exposure->foreignOwner) {
    return std::unexpected(base::Error("its directory " + dir + " is owned by another user (uid " +
                                       std::to_string(*exposure->foreignOwner) +
                                       "): move the directory away and log in again"));
  }
  if (exposure->writableMode) {
    return std::unexpected(
        base::Error("its directory " + dir + " is writable by other users (mode " +
                    octalMode(*exposure->writableMode) + "): run 'chmod 700 " + dir + "'"));
  }
  return {};
}

// A token is taken only from a file that nobody else could have planted or changed, as ssh
// takes its keys: one in a directory that only this user (or the administrator) may write
// to, that belongs to this user and that no one else may write to. The directory comes
// first: a file put right where others may write could be replaced again.
base::Status checkSavedLogin(const std::string& dir, const std::string& path,
                             const os::Exposure& file) {
  if (auto safe = checkDirectory(dir); !safe) return safe;
  if (file.foreignOwner) {
    return std::unexpected(base::Error("owned by another user (uid " +
                                       std::to_string(*file.foreignOwner) +
                                       "): run 'brindlecove logout' and log in again"));
  }
  if (file.writableMode) {
    return std::unexpected(base::Error("writable by other users (mode " +
                                       octalMode(*file.writableMode) + "): run 'chmod 600 " + path +
                                       "' or log in again"));
  }
  return {};
}

std::string encodeLogin(std::string_view token) {
  const json::Value login(json::Object{{"token", json::Value(token)}});
  return json::write(login, {.escapeHtml = true}) + "\n";
}

// Replaces the file at `path` with `content`, owner-only. A temporary file takes the
// content and is renamed into place, so a failure at any step leaves the earlier
// file as it was.
base::Status writeOwnerOnly(const std::string& path, std::string_view content) {
  const auto writeError = [&](base::Error cause) {
    return std::unexpected(base::wrap("write " + path, std::move(cause)));
  };
  auto file = os::PendingFile::create(path);
  if (!file) return writeError(std::move(file.error()));
  if (auto written = file->write(content); !written) return writeError(std::move(written.error()));
  if (auto moded = file->restrictToOwner(); !moded) {
    return std::unexpected(base::wrap("chmod " + path, std::move(moded.error())));
  }
  if (auto committed = file->commit(); !committed) return writeError(std::move(committed.error()));
  return {};
}

}  // namespace

base::Result<std::string> configPath(const os::Environment& env) {
  auto dir = loginDirectory(env);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return configPathIn(*dir);
}

base::Result<std::string> loadConfigToken(const os::Environment& env) {
  auto dir = loginDirectory(env);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string path = configPathIn(*dir);

  auto file = os::readSecretFile(path, kMaxConfigBytes);
  if (!file) {
    if (file.error().is(base::ErrorKind::notFound)) return "";
    return std::unexpected(base::wrap("read " + path, std::move(file.error())));
  }
  if (auto safe = checkSavedLogin(*dir, path, file->exposure); !safe) {
    return std::unexpected(base::wrap("read " + path, std::move(safe.error())));
  }
  auto token = decodeToken(file->content);
  if (!token) {
    std::string message = "parse " + path + ": " + token.error().message();
    message += kLogoutHint;
    return std::unexpected(base::Error(std::move(message), std::move(token.error())));
  }
  return std::string(base::trimSpace(*token));
}

base::Result<std::string> saveConfigToken(const os::Environment& env, std::string_view token) {
  auto dir = loginDirectory(env);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto made = os::makeDirectories(*dir); !made) {
    return std::unexpected(base::wrap("create " + *dir, std::move(made.error())));
  }
  std::string path = configPathIn(*dir);
  // A token saved where others may write would be refused the next time it is read.
  if (auto safe = checkDirectory(*dir); !safe) {
    return std::unexpected(base::wrap("write " + path, std::move(safe.error())));
  }
  if (auto written = writeOwnerOnly(path, encodeLogin(token)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return path;
}

base::Result<Removal> deleteConfig(const os::Environment& env) {
  auto path = configPath(env);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto removed = os::removePath(*path); !removed) {
    if (removed.error().is(base::ErrorKind::notFound)) return Removal{*std::move(path), false};
    return std::unexpected(base::wrap("remove " + *path, std::move(removed.error())));
  }
  return Removal{*std::move(path), true};
}

base::Result<std::string> resolveToken(const os::Environment& env, std::string_view flagToken) {
  if (!flagToken.empty()) return std::string(flagToken);
  if (const std::optional<std::string> fromEnv = env.get("BRINDLECOVE_TOKEN")) {
    if (const std::string_view token = base::trimSpace(*fromEnv); !token.empty()) {
      return std::string(token);
    }
  }
  return loadConfigToken(env);
}

}  // namespace brindlecove
