// The whole command line through run(): the input is split into arguments at NUL
// bytes. Every command is allowed, catalogue commands and login included, because
// their flag parsing and token checks are most of what a command line can reach. A
// command that gets past them makes a real tool call to a closed port on the loopback
// interface, which is refused at once, so no input leaves the machine and the short
// deadline bounds a call should anything ever listen there. The home directory is a
// scratch one: logout can only remove a file in it, and login never saves, since its
// token check cannot succeed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/main.h"
#include "fuzz/check.h"
#include "lib/os/env.h"
#include "tests/support/temp_dir.h"

namespace {

class ScratchHome {
 public:
  ScratchHome() {
    env_.set("HOME", home_.path().string());
    env_.set("BRINDLECOVE_URL", "http://127.0.0.1:1");
  }
  const os::Environment& env() const { return env_; }

 private:
  testsupport::TempDir home_{"run_fuzz"};
  os::Environment env_;
};

const ScratchHome& home() {
  static const ScratchHome scratch;
  return scratch;
}

std::vector<std::string> splitAtNul(std::string_view input) {
  std::vector<std::string> args;
  for (;;) {
    const std::size_t nul = input.find('\0');
    args.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return args;
    input.remove_prefix(nul + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // no arguments at all is one fixed case, not worth repeating
  const std::vector<std::string> args =
      splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  const brindlecove::Context ctx{.env = home().env(),
                                 .callDeadline = std::chrono::milliseconds(200)};
  std::ostringstream out, err;
  const int code = brindlecove::run(ctx, args, out, err);

  FUZZ_CHECK(code == 0 || code == 1 || code == 2);
  if (code == 0) {
    // help, version, a command's help or logout: something was asked for and shown.
    FUZZ_CHECK(!out.str().empty() && err.str().empty());
  } else {
    // No tool call can succeed here, so no failure comes with a result on stdout.
    FUZZ_CHECK(out.str().empty() && !err.str().empty());
  }
  return 0;
}
