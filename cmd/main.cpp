#include "cmd/main.h"

#include <ostream>
#include <string_view>

#include "cmd/client.h"
#include "cmd/commands.h"
#include "cmd/config.h"
#include "lib/base/text.h"
#include "lib/flag/flag.h"

namespace brindlecove {

namespace {

constexpr std::string_view cliVersion = BRINDLECOVE_VERSION;

// The values of the flags that come before the command word.
struct globalFlags {
  std::string token;
  bool json = false;
};

using builtinHandler = int (*)(const Context&, std::span<const std::string>, std::ostream&,
                               std::ostream&);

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

// Answered before the catalogue is consulted.
struct builtin {
  std::string_view name;
  builtinHandler handler;
};
constexpr builtin kBuiltins[] = {
    {"help", cmdHelp},
    {"login", cmdLogin},
    {"logout", cmdLogout},
    {"version", cmdVersion},
};

builtinHandler findBuiltin(std::string_view name) {
  for (const builtin& b : kBuiltins) {
    if (b.name == name) return b.handler;
  }
  return nullptr;
}

CallOptions callOptions(const Context& ctx) {
  return CallOptions{.deadline = ctx.callDeadline, .environment = &ctx.env};
}

// Flags, then token resolution, then token presence, then the call: a flag error is
// reported even when no token is available, and nothing touches the network before
// all of them pass.
int runCommand(const Context& ctx, const command& cmd, std::span<const std::string> args,
               const globalFlags& global, std::ostream& out, std::ostream& err) {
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

  auto result = callTool(callOptions(ctx), baseURL(ctx.env), *token, cmd.tool, *arguments);
  if (!result) {
    err << cmd.name << ": " << result.error().message() << "\n";
    return 1;
  }
  return printResult(out, err, *result, global.json);
}

}  // namespace

int run(const Context& ctx, std::span<const std::string> args, std::ostream& out,
        std::ostream& err) {
  globalFlags global;
  flag::FlagSet set("brindlecove", &err);
  set.stringVar(&global.token, "token",
                "publisher token (ap_... or bc_...); overrides BRINDLECOVE_TOKEN and the login "
                "config file");
  set.boolVar(&global.json, "json",
              "print the full MCP result envelope as JSON instead of just the text content");
  set.setUsage([&err] { err << helpText; });
  if (!set.parse(args)) return 2;

  const std::span<const std::string> rest = set.args();
  if (rest.empty()) {
    err << helpText;
    return 2;
  }
  if (const builtinHandler handler = findBuiltin(rest[0])) {
    return handler(ctx, rest.subspan(1), out, err);
  }
  const command* cmd = findCommand(rest[0]);
  if (cmd == nullptr) {
    err << unknownCommandMessage(rest[0]);
    return 2;
  }
  return runCommand(ctx, *cmd, rest.subspan(1), global, out, err);
}

std::string baseURL(const base::Environment& env) {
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
  if (rest.size() != 1 || base::trimSpace(rest[0]).empty()) {
    err << "usage: brindlecove login <token>\n";
    return 2;
  }
  const std::string token(base::trimSpace(rest[0]));

  // The token is checked with a call that needs one and changes nothing.
  auto result = callTool(callOptions(ctx), baseURL(ctx.env), token, "checklist", json::Object{});
  if (!result) {
    err << "login: could not reach the server: " << result.error().message() << "\n";
    return 1;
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
