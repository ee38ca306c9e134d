#include "cmd/main.h"

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>

#include "cmd/client.h"
#include "cmd/client_spinner.h"
#include "cmd/commands.h"
#include "cmd/config.h"
#include "lib/base/output.h"
#include "lib/base/text.h"
#include "lib/flag/flag.h"
#include "lib/os/interrupt_signals.h"
#include "lib/os/terminal.h"

namespace brindlecove {

namespace {

constexpr std::string_view cliVersion = BRINDLECOVE_VERSION;

// The values of the flags that come before the command word.
struct globalValues {
  std::string token;
  bool json = false;
};

constexpr globalFlagDef kTokenFlag = {
    "token",
    "publisher token (ap_... or bc_...); overrides BRINDLECOVE_TOKEN and the login config file",
    false};
constexpr globalFlagDef kJsonFlag = {
    "json", "print the full MCP result envelope as JSON instead of just the text content", true};
constexpr globalFlagDef kGlobalFlags[] = {kTokenFlag, kJsonFlag};

constexpr exitCodeDef kExitCodes[] = {
    {0, "success: the tool's text, or with --json its result envelope, is on standard output"},
    {1,
     "the command line was accepted but the work failed: the saved login could not be read, "
     "the service could not be reached or answered badly, the tool flagged its result as an "
     "error, login or logout failed, or standard output could not be written"},
    {2,
     "a usage error, before anything was sent: no command or an unknown one, a flag error "
     "(-h before the command word included), a missing required flag, positional arguments, "
     "or no token for a command that needs one"},
    {128 + os::kInterruptSignal,
     "a call was interrupted by SIGINT (Ctrl-C, or Ctrl-Break on Windows): the service was "
     "told that the call was abandoned and the session was closed"},
    {128 + os::kTerminateSignal,
     "a call was interrupted by SIGTERM (closing the console window on Windows): the service "
     "was told that the call was abandoned and the session was closed"},
};

// What a user types in place of the token to have `login` read it from standard input.
constexpr std::string_view kTokenFromInput = "-";
constexpr std::string_view kTokenPrompt = "Paste your token: ";
constexpr std::string_view kLoginUsage = "brindlecove login <token>";
// The longest line `login -` takes: far more than any token, and little enough that a
// file or an endless stream given by mistake is not read whole.
constexpr std::size_t kMaxTokenLine = 64 * 1024;

void printLoginUsage(std::ostream& err) { err << "usage: " << kLoginUsage << "\n"; }

int cmdHelp(const Context&, std::span<const std::string> args, std::ostream& out,
            std::ostream& err) {
  if (!args.empty()) return commandHelp(args[0], out, err);
  out << helpText;
  return 0;
}

int cmdVersion(const Context&, std::span<const std::string>, std::ostream& out, std::ostream&) {
  out << "brindlecove " << cliVersion << "\n";
  return 0;
}

constexpr builtinCommand kBuiltins[] = {
    {.name = "help",
     .brief = "this text, or 'brindlecove help <command>' for one command",
     .handler = cmdHelp},
    {.name = "login",
     .brief = "validate a token and save it for future calls",
     .summary = "Validate a publisher token and save it to the login config file.",
     .usage = kLoginUsage,
     .handler = cmdLogin},
    {.name = "logout",
     .brief = "remove the saved token",
     .summary = "Remove the saved login config file.",
     .usage = "brindlecove logout",
     .handler = cmdLogout},
    {.name = "version",
     .brief = "print the CLI version",
     .summary = "Print the CLI version.",
     .usage = "brindlecove version",
     .handler = cmdVersion},
};

const builtinCommand* findBuiltin(std::string_view name) {
  for (const builtinCommand& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

CallOptions callOptions(const Context& ctx, std::ostream& err) {
  return CallOptions{.deadline = ctx.callDeadline,
                     .environment = &ctx.env,
                     .interruption = ctx.interruption,
                     .trace = traceWanted(ctx.env) ? &err : nullptr,
                     .clock = ctx.clock};
}

// A call that the user interrupted ends as shells expect of a program stopped by that
// signal; any other failed call with 1.
int callFailureCode(const Context& ctx, const base::Error& error) {
  if (error.is(base::ErrorKind::interrupted) && ctx.interruption != nullptr &&
      ctx.interruption->interrupted()) {
    return 128 + ctx.interruption->signal();
  }
  return 1;
}

// callTool with a spinner labelled `label` on a terminal while the call runs. The
// spinner is gone again when this returns, before anything else is printed.
base::Result<mcp::ToolResult> callWithSpinner(const Context& ctx, std::ostream& err,
                                              const std::string& label, std::string_view token,
                                              std::string_view tool,
                                              const json::Object& arguments) {
  Spinner spinner(err, label, spinnerWanted(ctx.errorIsTerminal, ctx.env),
                  Spinner::Timing{.delay = ctx.spinnerDelay}, *ctx.clock);
  return callTool(callOptions(ctx, err), baseURL(ctx.env), token, tool, arguments);
}

// The first line of `in` without its line feed, or nullopt when it goes on past
// `limit` bytes; then no more than the limit and one byte are read.
std::optional<std::string> readLine(std::istream& in, std::size_t limit) {
  using traits = std::istream::traits_type;
  std::string line;
  for (auto c = in.get(); !traits::eq_int_type(c, traits::eof()) && c != '\n'; c = in.get()) {
    if (line.size() == limit) return std::nullopt;
    line.push_back(traits::to_char_type(c));
  }
  return line;
}

// The first line of standard input, for `login -`, or nullopt when it is longer than
// kMaxTokenLine. On a terminal the user is asked for it on standard error, and what
// they type or paste is not shown.
base::Result<std::optional<std::string>> readTokenFromInput(const Context& ctx, std::ostream& err) {
  std::optional<os::EchoOff> hidden;
  if (ctx.inputIsTerminal) {
    err << kTokenPrompt << std::flush;
    auto echoOff = os::EchoOff::begin(kTokenPrompt);
    if (!echoOff) return std::unexpected(base::wrap("read token", echoOff.error()));
    hidden.emplace(std::move(*echoOff));
  }
  std::optional<std::string> line = std::string();
  if (ctx.in != nullptr) line = readLine(*ctx.in, kMaxTokenLine);
  // The Enter that ended the line was not echoed either.
  if (hidden) err << "\n" << std::flush;
  return line;
}

// Flags, then token resolution, then token presence, then the call: a flag error is
// reported even when no token is available, and nothing touches the network before
// all of them pass.
int runCommand(const Context& ctx, const command& cmd, std::span<const std::string> args,
               const globalValues& global, std::ostream& out, std::ostream& err) {
  auto arguments = cmd.parseFlags(args);
  if (!arguments) {
    if (arguments.error().kind() == base::ErrorKind::helpRequested) {
      out << arguments.error().message() << "\n";
      return 0;
    }
    err << cmd.name << ": " << arguments.error().message() << "\n";
    err << "usage: " << cmd.usageLine() << "\n";
    return 2;
  }

  auto token = resolveToken(ctx.env, base::trimSpace(global.token));
  if (!token) {
    err << "read login config: " << token.error().message() << "\n";
    return 1;
  }
  if (token->empty() && cmd.auth) {
    err << cmd.name
        << " requires a token: run 'brindlecove login <token>' or pass --token (or set "
           "BRINDLECOVE_TOKEN)\n";
    return 2;
  }

  auto result = callWithSpinner(ctx, err, cmd.name, *token, cmd.tool, *arguments);
  if (!result) {
    err << cmd.name << ": " << result.error().message() << "\n";
    return callFailureCode(ctx, result.error());
  }
  return printResult(out, err, *result, global.json);
}

int runLine(const Context& ctx, std::span<const std::string> args, std::ostream& out,
            std::ostream& err) {
  globalValues global;
  flag::FlagSet set("brindlecove", &err);
  set.stringVar(&global.token, std::string(kTokenFlag.name), std::string(kTokenFlag.desc));
  set.boolVar(&global.json, std::string(kJsonFlag.name), std::string(kJsonFlag.desc));
  set.setUsage([&err] { err << helpText; });
  if (!set.parse(args)) return 2;

  const std::span<const std::string> rest = set.args();
  if (rest.empty()) {
    err << helpText;
    return 2;
  }
  if (const builtinCommand* builtin = findBuiltin(rest[0])) {
    return builtin->handler(ctx, rest.subspan(1), out, err);
  }
  const command* cmd = findCommand(rest[0]);
  if (cmd == nullptr) {
    err << unknownCommandMessage(rest[0]);
    return 2;
  }
  return runCommand(ctx, *cmd, rest.subspan(1), global, out, err);
}

}  // namespace

std::span<const globalFlagDef> globalFlags() { return kGlobalFlags; }

std::span<const builtinCommand> builtinCommands() { return kBuiltins; }

std::span<const exitCodeDef> exitCodes() { return kExitCodes; }

int commandHelp(std::string_view name, std::ostream& out, std::ostream& err) {
  if (const command* c = findCommand(name)) {
    out << c->help() << "\n";
    return 0;
  }
  if (const builtinCommand* builtin = findBuiltin(name); builtin && !builtin->usage.empty()) {
    out << builtin->summary << "\n\nusage: " << builtin->usage << "\n";
    return 0;
  }
  err << unknownCommandMessage(name);
  return 2;
}

int run(const Context& ctx, std::span<const std::string> args, std::ostream& out,
        std::ostream& err) {
  const int code = runLine(ctx, args, out, err);
  // Output that did not arrive must not pass for success: a reader would take a
  // cut-off answer for the whole of it. Only a result written whole exits by its code.
  if (auto written = base::flushOutput(out); !written) {
    err << "write stdout: " << written.error().message() << "\n";
    return 1;
  }
  return code;
}

std::string baseURL(const os::Environment& env) {
  const std::string configured = env.get("BRINDLECOVE_URL").value_or("");
  std::string_view origin = base::trimSpace(configured);
  if (origin.empty()) return std::string(defaultOrigin);
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin);
}

int cmdLogin(const Context& ctx, std::span<const std::string> args, std::ostream& out,
             std::ostream& err) {
  flag::FlagSet set("login", &err);
  if (!set.parse(args)) return 2;
  const std::span<const std::string> rest = set.args();
  if (rest.size() != 1) {
    printLoginUsage(err);
    return 2;
  }
  std::string given = rest[0];
  // "-" keeps the token out of the shell's history and the process list.
  if (given == kTokenFromInput) {
    auto typed = readTokenFromInput(ctx, err);
    if (!typed) {
      err << "login: " << typed.error().message() << "\n";
      return 1;
    }
    if (!*typed) {
      err << "login: token on standard input is longer than " << kMaxTokenLine << " bytes\n";
      printLoginUsage(err);
      return 2;
    }
    given = std::move(**typed);
  }
  const std::string token(base::trimSpace(given));
  if (token.empty()) {
    printLoginUsage(err);
    return 2;
  }

  // The token is checked with a call that needs one and changes nothing.
  auto result = callWithSpinner(ctx, err, "login", token, "checklist", json::Object{});
  if (!result) {
    err << "login: could not reach the server: " << result.error().message() << "\n";
    return callFailureCode(ctx, result.error());
  }
  if (result->isError) {
    err << "login: token rejected: " << resultText(*result) << "\n";
    return 1;
  }
  auto path = saveConfigToken(ctx.env, token);
  if (!path) {
    err << "login: save config: " << path.error().message() << "\n";
    return 1;
  }
  out << "token validated and saved to " << *path << "\n";
  return 0;
}

int cmdLogout(const Context& ctx, std::span<const std::string> args, std::ostream& out,
              std::ostream& err) {
  flag::FlagSet set("logout", &err);
  // Words after the flags are ignored: logout has nothing to be told.
  if (!set.parse(args)) return 2;
  auto removal = deleteConfig(ctx.env);
  if (!removal) {
    err << "logout: " << removal.error().message() << "\n";
    return 1;
  }
  if (removal->removed) {
    out << "removed " << removal->path << "\n";
  } else {
    out << "no saved login (nothing to remove)\n";
  }
  return 0;
}

}  // namespace brindlecove
