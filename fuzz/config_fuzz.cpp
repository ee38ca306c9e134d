// The saved-login reader on any file content, through loadConfigToken and a home
// directory of its own. A token it gives must be trimmed valid UTF-8 that survives
// saveConfigToken and a second read, as a login followed by a command would; a file
// it refuses must be reported with its path and the hint to log out.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cmd/config.h"
#include "fuzz/check.h"
#include "lib/base/env.h"
#include "lib/base/text.h"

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
    std::string pattern = (scratchParent() / "config_fuzz.XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    home_ = pattern;
    fs::create_directories(home_ / ".config" / "brindlecove");
    env_.set("HOME", home_.string());
  }
  ~ScratchHome() {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  const base::Environment& env() const { return env_; }
  std::string file() const { return (home_ / ".config" / "brindlecove" / "config.json").string(); }

  void write(std::string_view content) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_CHECK(out.good());
  }

 private:
  fs::path home_;
  base::Environment env_;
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
