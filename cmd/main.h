// The driver: one command line in, one exit code out.
#pragma once

#include <chrono>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "lib/os/cancel.h"
#include "lib/os/clock.h"
#include "lib/os/env.h"

namespace brindlecove {

// What a run depends on besides its arguments and streams. main() passes the
// process environment and the default limits; tests pass their own.
struct Context {
  const os::Environment& env;
  // How long one tool call may take, connecting and calling together.
  std::chrono::milliseconds callDeadline{120000};
  // Standard input, read only by `login -`; nullptr stands for an empty input.
  std::istream* in = nullptr;
  // Whether standard input and standard error are terminals: `login -` then prompts
  // with echo off, and a long call shows a spinner.
  bool inputIsTerminal = false;
  bool errorIsTerminal = false;
  // How long a call runs before the spinner appears.
  std::chrono::milliseconds spinnerDelay{1000};
  // main()'s: while a tool call runs, SIGINT and SIGTERM interrupt it, and the run
  // ends with 128 and the signal's number. nullptr: signals keep their usual effect.
  os::CancelSource* interruption = nullptr;
  // What the call's limits and the spinner's delays are measured on. Not owned.
  const os::Clock* clock = &os::systemClock();
};

// A flag given before the command word.
struct globalFlagDef {
  std::string_view name;
  std::string_view desc;
  bool boolean;
};
// The global flags, in the order they are defined.
std::span<const globalFlagDef> globalFlags();

// An exit code of the program and what it means.
struct exitCodeDef {
  int code;
  std::string_view meaning;
};
// Every exit code that run() returns, in increasing order; the generated documents list
// them from here.
std::span<const exitCodeDef> exitCodes();

// A built-in command's work, given the arguments after its command word; returns the exit
// code.
using builtinHandler = int (*)(const Context& ctx, std::span<const std::string> args,
                               std::ostream& out, std::ostream& err);

// A command answered before the catalogue is consulted. Dispatch, `help <name>` and the
// generated documents all read these rows.
struct builtinCommand {
  std::string_view name = {};
  std::string_view brief = {};  // its row in helpText's command list
  // `help <name>` prints the summary and the usage line; `help` itself has neither.
  std::string_view summary = {};
  std::string_view usage = {};  // "brindlecove <name> ..."
  builtinHandler handler = nullptr;
};

// The built-ins, in the order the generated documents list them.
std::span<const builtinCommand> builtinCommands();

// Prints the help of a catalogue command or of a built-in that has one to `out` and
// returns 0; for any other name prints the unknown-command message to `err` and
// returns 2. The catalogue is consulted first.
int commandHelp(std::string_view name, std::ostream& out, std::ostream& err);

// Runs one command line (the arguments after the program name) and returns the
// process exit code: 0 success, 1 the work failed (standard output that could not be
// written included), 2 a usage error, 128 + the signal's number for a call that was
// interrupted.
int run(const Context& ctx, std::span<const std::string> args, std::ostream& out,
        std::ostream& err);

// The service origin: BRINDLECOVE_URL trimmed and without trailing slashes, or the
// built-in default.
std::string baseURL(const os::Environment& env);

// The built-in commands, given the arguments after their command word.
int cmdLogin(const Context& ctx, std::span<const std::string> args, std::ostream& out,
             std::ostream& err);
int cmdLogout(const Context& ctx, std::span<const std::string> args, std::ostream& out,
              std::ostream& err);

}  // namespace brindlecove
