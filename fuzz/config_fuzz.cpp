// The saved-login reader on any file content, through loadConfigToken and a home
// directory of its own. A token it gives must be trimmed valid UTF-8 that survives
// saveConfigToken and a second read, as a login followed by a command would; a file
// it refuses must be reported with its path and the hint to log out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cmd/config.h"
#include "fuzz/check.h"
#include "lib/base/text.h"
#include "lib/os/env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Saving syncs the file to the disk; on tmpfs that costs nothing, elsewhere it would
// slow every run down to the disk's pace.
fs::path scratchParent() {
  std::error_code ignored;
  return fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// A scratch home directory for the whole run, removed when the process exits.
class ScratchHome {
 public:
  ScratchHome() {
    fs::create_directories(loginDir());
    env_.set("HOME", home_.path().string());
  }

  const os::Environment& env() const { return env_; }
  std::string file() const { return (loginDir() / "config.json").string(); }

  fs::path loginDir() const { return home_.path() / ".config" / "brindlecove"; }

  void write(std::string_view content) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_CHECK(out.good());
  }

 private:
  testsupport::TempDir home_{"config_fuzz", scratchParent()};
  os::Environment env_;
};

const ScratchHome& home() {
  static const ScratchHome scratch;
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  home().write(std::string_view(reinterpret_cast<const char*>(data), size));
  auto token = brindlecove::loadConfigToken(home().env());
  if (!token) {
    const std::string& message = token.error().message();
    FUZZ_CHECK(message.starts_with("parse " + home().file() + ": "));
    FUZZ_CHECK(message.ends_with(" (run 'brindlecove logout' to remove it)"));
    return 0;
  }
  FUZZ_CHECK(base::trimSpace(*token) == *token);
  FUZZ_CHECK(fuzzcheck::isValidUtf8(*token));
  if (token->empty()) return 0;

  FUZZ_CHECK(brindlecove::saveConfigToken(home().env(), *token).has_value());
  auto again = brindlecove::loadConfigToken(home().env());
  FUZZ_CHECK(again.has_value() && *again == *token);
  return 0;
}
