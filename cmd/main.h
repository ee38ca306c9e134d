// The driver: one command line in, one exit code out.
#pragma once

#include <chrono>
#include <iosfwd>
#include <span>
#include <string>

#include "lib/base/env.h"

namespace brindlecove {

// What a run depends on besides its arguments and streams. main() passes the
// process environment and the default limits; tests pass their own.
struct Context {
  const base::Environment& env;
  // How long one tool call may take, connecting and calling together.
  std::chrono::milliseconds callDeadline{120000};
};

// Runs one command line (the arguments after the program name) and returns the
// process exit code: 0 success, 1 the work failed, 2 a usage error.
int run(const Context& ctx, std::span<const std::string> args, std::ostream& out,
        std::ostream& err);

// The service origin: BRINDLECOVE_URL trimmed and without trailing slashes, or the
// built-in default.
std::string baseURL(const base::Environment& env);

// The built-in commands, given the arguments after their command word.
int cmdLogin(const Context& ctx, std::span<const std::string> args, std::ostream& out,
             std::ostream& err);
int cmdLogout(const Context& ctx, std::span<const std::string> args, std::ostream& out,
              std::ostream& err);

}  // namespace brindlecove
