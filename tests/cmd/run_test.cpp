// run() from argument vector to exit code, on every path that stays inside the
// process: help, version, usage errors, token checks and logout. Paths that reach the
// service are exercised against the fake server elsewhere.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/main.h"
#include "tests/cmd/program_test_util.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace brindlecove {
namespace {

namespace fs = std::filesystem;

// One row of a command-line table: the arguments, without the program's own name, and what the run
// must write and return. `expectRuns` feeds `args` to `runWith` and compares the result with
// `expected` field by field.
struct RunCase {
  std::vector<std::string> args;
  Outcome expected;
};

// Each test gets an empty home directory and no token in the environment. The
// service origin is a closed local port, so a run that wrongly tried the network
// would fail fast instead of leaving the machine.
class RunTest : public testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so a test may change or unset these variables
  // without restoring them. The home variable must point at `home_`, because `configFile()` builds
  // its path from there and the program has to look in the same place.
  void SetUp() override {
    env_.set(testsupport::kHomeVariable, home_.string());
    env_.set("BRINDLECOVE_URL", "http://127.0.0.1:9");
  }

  // The context is built anew on each call, so a change a test makes to `env_` between two tables
  // takes effect in the next run. The streams are in memory and are read only after `run` has
  // returned its code.
  Outcome runWith(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const Context ctx{.env = env_, .callDeadline = std::chrono::milliseconds(2000)};
    const int code = run(ctx, args, out, err);
    return {out.str(), err.str(), code};
  }

  // Rows run in order against the same home directory and environment, so what one row removes
  // stays removed for the next. A mismatch doesn't stop the loop: the remaining rows still run,
  // and the trace shows which arguments failed.
  void expectRuns(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
      SCOPED_TRACE(describeArgs(c.args));
      const Outcome got = runWith(c.args);
      EXPECT_EQ(got.out, c.expected.out);
      EXPECT_EQ(got.err, c.expected.err);
      EXPECT_EQ(got.code, c.expected.code);
    }
  }

  fs::path configFile() const { return home_ / ".config" / "brindlecove" / "config.json"; }
  // The parent directories are created first because an output stream doesn't create them. The
  // stream is a temporary, so it is flushed and closed at the end of the statement, before a run
  // reads the file. Empty content still leaves a file behind, which is not the same as having no
  // saved login.
  void writeConfig(std::string_view content) const {
    fs::create_directories(configFile().parent_path());
    std::ofstream(configFile(), std::ios::binary) << content;
  }

  testsupport::TempDir tempHome_{"run_test"};
  // Bound to what `tempHome_` returns, so it must stay declared after `tempHome_`: members are
  // initialised in declaration order.
  const fs::path& home_ = tempHome_.path();
  os::Environment env_;
};

// The top-level help, read once.
const std::string& helpGolden() {
  // Initialised on the first call, and the reference stays valid for later tests. If the golden
  // file is missing, only that first call reports it; later callers compare against empty text.
  static const std::string text = readGolden("help.txt");
  return text;
}

// `quoted` comes with its quotes and escapes already written out, so each row states exactly how
// the name must be shown, as in `unknown("\"-\"")`.
std::string unknown(std::string_view quoted) {
  return "unknown command " + std::string(quoted) +
         " — run 'brindlecove help' for the command list\n";
}

std::string needsToken(std::string_view name) {
  return std::string(name) +
         " requires a token: run 'brindlecove login <token>' or pass --token (or set "
         "BRINDLECOVE_TOKEN)\n";
}

// Gives two lines: for "status" the first is "status: " and the message, the second "usage:
// brindlecove status".
std::string usageError(std::string_view name, std::string_view message, std::string_view usage) {
  return std::string(name) + ": " + std::string(message) + "\nusage: " + std::string(usage) + "\n";
}

// Help that is asked for with `help`, or with `-h` after a command, goes to standard output with
// exit code 0; a global help flag or a missing command sends the top-level text to standard error
// with code 2. In `--token status` the flag takes "status" as its value, which leaves no command,
// so help follows without a message. Words after `version` or after the topic of `help` are
// ignored.
TEST_F(RunTest, HelpVersionAndGlobalFlags) {
  const std::string& help = helpGolden();
  const std::string version = "brindlecove " BRINDLECOVE_VERSION "\n";
  const std::string applyHelp = readGolden("help_apply.txt");
  expectRuns({
      {{}, {"", help, 2}},
      {{"help"}, {help, "", 0}},
      {{"-h"}, {"", help, 2}},
      {{"--h"}, {"", help, 2}},
      {{"-help"}, {"", help, 2}},
      {{"--help", "about"}, {"", help, 2}},
      {{"--help=1"}, {"", help, 2}},
      {{"--token"}, {"", "flag needs an argument: -token\n" + help, 2}},
      {{"--token", "status"}, {"", help, 2}},
      {{"--json=maybe", "about"},
       {"", "invalid boolean value \"maybe\" for -json: parse error\n" + help, 2}},
      {{"---json", "about"}, {"", "bad flag syntax: ---json\n" + help, 2}},
      {{"--verbose", "about"}, {"", "flag provided but not defined: -verbose\n" + help, 2}},
      {{"version"}, {version, "", 0}},
      {{"version", "extra", "--words"}, {version, "", 0}},
      {{"--json", "--token", "t", "version"}, {version, "", 0}},
      {{"help", "apply", "more", "words"}, {applyHelp, "", 0}},
      {{"apply", "-h"}, {applyHelp, "", 0}},
      {{"apply", "--site", "x", "--help"}, {applyHelp, "", 0}},
      {{"help", "about"}, {readGolden("help_about.txt"), "", 0}},
      {{"help", "login"}, {readGolden("help_login.txt"), "", 0}},
      {{"help", "logout"}, {readGolden("help_logout.txt"), "", 0}},
      {{"help", "version"}, {readGolden("help_version.txt"), "", 0}},
      {{"help", "help"}, {"", unknown("\"help\""), 2}},
      {{"help", "ad_settings"}, {"", unknown("\"ad_settings\""), 2}},
  });
}

// No token is set here, so these rows also show that arguments are checked before the token:
// `status --json` reports the flag, not the token. A boolean flag takes no separate value, so
// `--verify false` leaves "false" as a positional argument. A string flag takes whatever comes
// next: `--question --thread-id x` makes "--thread-id" the question and leaves "x" over. Command
// names are case-sensitive, and a lone "-" is read as a name.
TEST_F(RunTest, UnknownCommandsAndCommandUsageErrors) {
  expectRuns({
      {{"-"}, {"", unknown("\"-\""), 2}},
      {{"Status"}, {"", unknown("\"Status\""), 2}},
      {{"AD-SETTINGS"}, {"", unknown("\"AD-SETTINGS\""), 2}},
      {{"ad_settings"}, {"", unknown("\"ad_settings\""), 2}},
      {{"status", "--json"},
       {"", usageError("status", "flag provided but not defined: -json", "brindlecove status"), 2}},
      {{"integration", "--verify", "false"},
       {"",
        usageError("integration", "unexpected positional arguments: false",
                   "brindlecove integration [--verify]"),
        2}},
      {{"ask", "--question", "--thread-id", "x"},
       {"",
        usageError("ask", "unexpected positional arguments: x",
                   "brindlecove ask --question <question> [--thread-id <thread_id>]"),
        2}},
      {{"ask"},
       {"",
        usageError("ask", "--question is required",
                   "brindlecove ask --question <question> [--thread-id <thread_id>]"),
        2}},
      {{"recover", "--action", "start"},
       {"",
        usageError("recover", "--site is required",
                   "brindlecove recover --action <action> --site <site_url> [--code <code>]"),
        2}},
      {{"checklist", "extra"},
       {"",
        usageError("checklist", "unexpected positional arguments: extra", "brindlecove checklist"),
        2}},
      {{"video", "--param", "=5"},
       {"",
        usageError("video",
                   "invalid value \"=5\" for flag -param: --param must be key=value, got \"=5\"",
                   "brindlecove video [--resource <resource>] [--action <action>] [--param "
                   "key=value ...]"),
        2}},
  });
}

// A blank token counts as none, whether it comes from the flag or from the environment. `--` ends
// the global flags, so the word after it is still the command.
TEST_F(RunTest, CommandsThatNeedATokenStopWithoutOne) {
  expectRuns({
      {{"status"}, {"", needsToken("status"), 2}},
      {{"--", "status"}, {"", needsToken("status"), 2}},
      {{"--token", " \t\n", "status"}, {"", needsToken("status"), 2}},
      {{"--json", "ad-settings", "--resource", "anchor"}, {"", needsToken("ad-settings"), 2}},
      {{"integration", "--verify"}, {"", needsToken("integration"), 2}},
  });
  // Set only after the first table, since it stays in `env_` for every later run of this test.
  env_.set("BRINDLECOVE_TOKEN", "   ");
  expectRuns({{{"checklist"}, {"", needsToken("checklist"), 2}}});
}

// A damaged login file gives exit code 1, whereas a missing one lets `status` go on to its token
// message with code 2. `about` is in the tables to show that it reads the saved login too.
TEST_F(RunTest, UnreadableSavedLoginStopsEveryCommand) {
  writeConfig("");
  const std::string message = "read login config: parse " + configFile().string() +
                              ": unexpected end of JSON input (run 'brindlecove logout' to "
                              "remove it)\n";
  expectRuns({
      {{"about"}, {"", message, 1}},
      {{"status"}, {"", message, 1}},
      // Flags are checked before the saved login is read.
      {{"about", "x"},
       {"", usageError("about", "unexpected positional arguments: x", "brindlecove about"), 2}},
  });

  // Without a home directory the file can't even be located, so the message names that step and
  // suggests no logout. The file written above still exists but is no longer found.
  env_.unset(testsupport::kHomeVariable);
  const std::string noHome =
      "read login config: locate home directory: " + std::string(testsupport::kNoHomeText) + "\n";
  expectRuns({
      {{"about"}, {"", noHome, 1}},
      {{"status"}, {"", noHome, 1}},
  });
}

// Two kinds of error are told apart: a wrong number of tokens or a blank one prints the usage
// line, while a flag error prints its message and "Usage of login:". A token that starts with a
// dash is taken for a flag unless `--` comes first; with `--`, "-tok" and "more" are two
// arguments, one too many. The global `--token` does not stand in for the argument.
TEST_F(RunTest, LoginAndLogoutUsageErrors) {
  const std::string loginUsage = "usage: brindlecove login <token>\n";
  expectRuns({
      {{"login"}, {"", loginUsage, 2}},
      {{"login", "a", "b"}, {"", loginUsage, 2}},
      {{"login", " \t "}, {"", loginUsage, 2}},
      {{"login", ""}, {"", loginUsage, 2}},
      {{"login", "-"}, {"", loginUsage, 2}},  // standard input empty
      {{"login", "--", "-tok", "more"}, {"", loginUsage, 2}},
      {{"--token", "t", "login"}, {"", loginUsage, 2}},
      {{"login", "--json", "tok"},
       {"", "flag provided but not defined: -json\nUsage of login:\n", 2}},
      {{"login", "-tok"}, {"", "flag provided but not defined: -tok\nUsage of login:\n", 2}},
      {{"login", "-h"}, {"", "Usage of login:\n", 2}},
      {{"login", "--help"}, {"", "Usage of login:\n", 2}},
      {{"logout", "-x"}, {"", "flag provided but not defined: -x\nUsage of logout:\n", 2}},
      {{"logout", "-h"}, {"", "Usage of logout:\n", 2}},
  });
}

// The order of the rows matters: the second can report a removal only if the flag error before it
// left the file in place, and the third needs the file gone. Finding nothing to remove is still a
// success.
TEST_F(RunTest, LogoutRemovesTheSavedLoginOnce) {
  writeConfig(R"({"token":"bc_x"})");
  expectRuns({
      // A flag error stops before anything is removed.
      {{"logout", "-x"}, {"", "flag provided but not defined: -x\nUsage of logout:\n", 2}},
      {{"logout", "extra", "words"}, {"removed " + configFile().string() + "\n", "", 0}},
      {{"logout"}, {"no saved login (nothing to remove)\n", "", 0}},
  });
  EXPECT_FALSE(fs::exists(configFile()));
}

// `login -` reads one line of at most 64 KiB, and no more of a longer input than it
// needs to tell: a file or an endless stream given by mistake is refused, not read whole.
TEST_F(RunTest, LoginFromInputTakesALineOfAtMost64KiB) {
  const std::string loginUsage = "usage: brindlecove login <token>\n";
  const std::string tooLong =
      "login: token on standard input is longer than 65536 bytes\n" + loginUsage;
  struct Case {
    std::string name;
    std::string input;
    std::string err;
    // Compared with `tellg()`, which returns -1 once reading has run into the end of the input.
    // Otherwise it is 65537: the 65536 bytes allowed plus one more, which is either the line feed
    // or the byte that proves the line too long.
    std::streamoff consumed;  // how much of the input was read
  };
  const std::string atLimit(65536, ' ');  // blank, so it stops at the empty-token check
  const std::vector<Case> cases = {
      {"at the limit", atLimit + "\nmore", loginUsage, 65537},
      {"at the limit without a line feed", atLimit, loginUsage, -1},
      {"one byte over", atLimit + "x\n", tooLong, 65537},
      {"far over, no line feed", std::string(1 << 20, 'x'), tooLong, 65537},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    std::ostringstream out, err;
    // The environment holds no token and the input is given explicitly, so the outcome depends on
    // `in` alone. Each row ends in a usage error, hence the fixed code 2 below.
    const int code = run(Context{.env = env_, .in = &in}, {{"login", "-"}}, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(in.tellg(), c.consumed);
    // A refused token must not leave a login file behind.
    EXPECT_FALSE(fs::exists(configFile()));
  }
}

// Unknown command names and bad flag values are quoted with control bytes, invalid UTF-8 and the
// invisible U+200B escaped, whereas leftover positional arguments are echoed byte for byte. An
// empty argument still counts as one, so its message ends right after the colon and space. Long
// arguments are repeated in full, not shortened.
TEST_F(RunTest, MalformedCommandLinesGetAMessageAndExitTwo) {
  const std::string& help = helpGolden();
  // 1,048,576 characters; the trace in `expectRuns` shows only the first 40 of each argument.
  const std::string huge(1 << 20, 'a');
  expectRuns({
      {{""}, {"", unknown("\"\""), 2}},
      {{"\xff\xfe"}, {"", unknown("\"\\xff\\xfe\""), 2}},
      {{"a\x01\x1b[31m\x7f"}, {"", unknown("\"a\\x01\\x1b[31m\\x7f\""), 2}},
      {{"st\u200batus"}, {"", unknown("\"st\\u200batus\""), 2}},
      {{huge}, {"", unknown("\"" + huge + "\""), 2}},
      {{"--" + huge}, {"", "flag provided but not defined: -" + huge + "\n" + help, 2}},
      {{"--json=\xff", "about"},
       {"", "invalid boolean value \"\\xff\" for -json: parse error\n" + help, 2}},
      {{"help", "\xff\n"}, {"", unknown("\"\\xff\\n\""), 2}},
      {{"status", "\xff"},
       {"", usageError("status", "unexpected positional arguments: \xff", "brindlecove status"),
        2}},
      {{"status", ""},
       {"", usageError("status", "unexpected positional arguments: ", "brindlecove status"), 2}},
      {{"ask", "--question", huge, huge},
       {"",
        usageError("ask", "unexpected positional arguments: " + huge,
                   "brindlecove ask --question <question> [--thread-id <thread_id>]"),
        2}},
      {{"video", "--param", huge},
       {"",
        usageError("video",
                   "invalid value \"" + huge +
                       "\" for flag -param: --param must be key=value, "
                       "got \"" +
                       huge + "\"",
                   "brindlecove video [--resource <resource>] [--action <action>] [--param "
                   "key=value ...]"),
        2}},
  });
}

TEST(BaseURLTest, TrimsAndDropsTrailingSlashes) {
  struct Case {
    // `nullopt` leaves the variable unset, which is a separate case from setting it to an empty
    // string; both give the default origin.
    std::optional<std::string> configured;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "https://brindlecove.com"},
      {"", "https://brindlecove.com"},
      {" \t\n", "https://brindlecove.com"},
      {"  http://127.0.0.1:8080/ \n", "http://127.0.0.1:8080"},
      {"https://staging.example.com///", "https://staging.example.com"},
      {"https://example.com/prefix/", "https://example.com/prefix"},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) {
    // A new environment for each row, so the unset case can't inherit a value from another.
    os::Environment env;
    if (c.configured) env.set("BRINDLECOVE_URL", *c.configured);
    EXPECT_EQ(baseURL(env), c.origin) << c.configured.value_or("(unset)");
  }
}

}  // namespace
}  // namespace brindlecove
