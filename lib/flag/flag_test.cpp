/*
 * Checks how a FlagSet parses command-line arguments and what it prints when parsing stops early.
 * A table of argument lists runs through one loop, which builds a new Fixture per row, parses, and
 * compares the returned status, the captured output and the variables bound to the flags. The
 * later tests leave the usage callback unset to pin down the built-in usage text, then pass a null
 * output stream to show that errors still come back through the status.
 */
#include "lib/flag/flag.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace flag {
namespace {

// Records every value it is given and rejects the text "bad", like a setter that
// validates its input.
class Recorder : public Value {
 public:
  base::Status set(std::string_view text) override {
    // Returns before recording, so seen holds accepted values only.
    if (text == "bad") return std::unexpected(base::Error("not acceptable"));
    seen.emplace_back(text);
    return {};
  }
  std::string string() const override { return seen.empty() ? "" : seen.back(); }
  std::vector<std::string> seen;
};

enum class Outcome { ok, help, failure };

// The defaults describe a parse that touched no flag, so a row spells out just what differs. The
// token, json and params fields are compared whatever the outcome, positional only for ok and
// message only for failure.
struct SyntaxCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::string message = "";  // the returned error's message, for failures
  std::vector<std::string> positional = {};
  std::string token = "";
  bool json = false;
  std::vector<std::string> params = {};
};

// A set like the program's: a string flag, a boolean flag and one with its own setter,
// whose usage callback marks where the usage went.
struct Fixture {
  std::ostringstream output;
  std::string token;
  bool json = false;
  Recorder param;
  // Keeps a pointer to output, so output must be declared earlier, to be constructed first and
  // destroyed last.
  FlagSet set{"test", &output};

  Fixture() {
    set.stringVar(&token, "token", "the token");
    set.boolVar(&json, "json", "print json");
    set.var(&param, "param", "a pair");
    // The callback captures this, so a Fixture has to stay where it was built.
    set.setUsage([this] { output << "<usage>\n"; });
  }
};

// The brackets make an empty argument visible in a failure trace: {""} gives "[]", while an empty
// list gives "".
std::string describe(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

TEST(FlagSetTest, Syntax) {
  // Rows that look alike differ on purpose. A boolean flag takes a value only after "=", so
  // "--json false" sets true and leaves "false" positional, while --token takes the next argument
  // even if it is "--json". Parsing stops at the first positional, and just one "--" is dropped:
  // "--json -- --" leaves "--".
  const std::vector<SyntaxCase> cases = {
      {{}, Outcome::ok},
      {{"-json"}, Outcome::ok, "", {}, "", true},
      {{"--json"}, Outcome::ok, "", {}, "", true},
      {{"-json=false"}, Outcome::ok, "", {}, "", false},
      {{"--json=T", "cmd"}, Outcome::ok, "", {"cmd"}, "", true},
      {{"--json=0"}, Outcome::ok},
      {{"--json", "false"}, Outcome::ok, "", {"false"}, "", true},
      {{"--token", "abc"}, Outcome::ok, "", {}, "abc"},
      {{"-token=abc"}, Outcome::ok, "", {}, "abc"},
      {{"--token="}, Outcome::ok},
      {{"--token=a=b"}, Outcome::ok, "", {}, "a=b"},
      {{"--token", "--json"}, Outcome::ok, "", {}, "--json"},
      {{"--token", "-"}, Outcome::ok, "", {}, "-"},
      {{"--token", "a", "--token", "b"}, Outcome::ok, "", {}, "b"},
      {{"--param", "x", "-param=y"}, Outcome::ok, "", {}, "", false, {"x", "y"}},
      {{"cmd", "--json"}, Outcome::ok, "", {"cmd", "--json"}},
      {{"-", "--json"}, Outcome::ok, "", {"-", "--json"}},
      {{"--", "--json", "x"}, Outcome::ok, "", {"--json", "x"}},
      {{"--json", "--", "--"}, Outcome::ok, "", {"--"}, "", true},
      {{""}, Outcome::ok, "", {""}},
      {{"-h"}, Outcome::help},
      {{"--help"}, Outcome::help},
      {{"-help=x"}, Outcome::help},
      {{"--h=1", "--nope"}, Outcome::help},
      {{"---json"}, Outcome::failure, "bad flag syntax: ---json"},
      {{"-=x"}, Outcome::failure, "bad flag syntax: -=x"},
      {{"--=x"}, Outcome::failure, "bad flag syntax: --=x"},
      {{"--nope"}, Outcome::failure, "flag provided but not defined: -nope"},
      {{"-nope=1"}, Outcome::failure, "flag provided but not defined: -nope"},
      {{"--JSON"}, Outcome::failure, "flag provided but not defined: -JSON"},
      {{"--json=maybe"},
       Outcome::failure,
       "invalid boolean value \"maybe\" for -json: parse error"},
      {{"--json="}, Outcome::failure, "invalid boolean value \"\" for -json: parse error"},
      {{"--json=yes\n"},
       Outcome::failure,
       "invalid boolean value \"yes\\n\" for -json: parse error"},
      {{"--token"}, Outcome::failure, "flag needs an argument: -token"},
      {{"--param=bad"}, Outcome::failure, "invalid value \"bad\" for flag -param: not acceptable"},
      {{"--param", "ok", "--param", "bad", "--json"},
       Outcome::failure,
       "invalid value \"bad\" for flag -param: not acceptable",
       {},
       "",
       false,
       {"ok"}},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(describe(c.args));
    // A new set per row, because Recorder accumulates values and would carry them into the next
    // row.
    Fixture f;
    const base::Status status = f.set.parse(c.args);
    switch (c.outcome) {
      case Outcome::ok:
        // ASSERT leaves the whole test, so a wrong outcome here also skips the remaining rows.
        ASSERT_TRUE(status.has_value()) << status.error().message();
        EXPECT_EQ(f.output.str(), "");
        EXPECT_EQ(std::vector<std::string>(f.set.args().begin(), f.set.args().end()), c.positional);
        break;
      case Outcome::help:
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().kind(), base::ErrorKind::helpRequested);
        EXPECT_EQ(f.output.str(), "<usage>\n");
        break;
      case Outcome::failure:
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().kind(), base::ErrorKind::other);
        EXPECT_EQ(status.error().message(), c.message);
        // The message comes first, then the usage; a help request prints the usage alone.
        EXPECT_EQ(f.output.str(), c.message + "\n<usage>\n");
        break;
    }
    // Checked after failures too: flags set before the error keep their values and later ones are
    // not reached. With "--param ok --param bad --json", params is {"ok"} and json stays false.
    EXPECT_EQ(f.token, c.token);
    EXPECT_EQ(f.json, c.json);
    EXPECT_EQ(f.param.seen, c.params);
  }
}

TEST(FlagSetTest, DefaultUsageIsHeaderThenOneLinePerFlag) {
  std::ostringstream output;
  FlagSet empty("login", &output);
  EXPECT_EQ(empty.parse(std::vector<std::string>{"-x"}).error().message(),
            "flag provided but not defined: -x");
  EXPECT_EQ(output.str(), "flag provided but not defined: -x\nUsage of login:\n");

  // Empties the shared stream, so the next comparison sees only new text.
  output.str("");
  ASSERT_FALSE(empty.parse(std::vector<std::string>{"--help"}).has_value());
  EXPECT_EQ(output.str(), "Usage of login:\n");

  output.str("");
  bool verbose = false;
  FlagSet withFlag("tool", &output);
  withFlag.boolVar(&verbose, "verbose", "say more");
  withFlag.usage();
  EXPECT_EQ(output.str(), "Usage of tool:\n  -verbose\tsay more\n");
}

TEST(FlagSetTest, DiscardedOutputStillReportsErrors) {
  std::string token;
  FlagSet set("quiet", nullptr);
  set.stringVar(&token, "token", "");
  EXPECT_EQ(set.parse(std::vector<std::string>{"--token"}).error().message(),
            "flag needs an argument: -token");
  // Parses again with the same set, after a failed parse.
  EXPECT_EQ(set.parse(std::vector<std::string>{"-h"}).error().kind(),
            base::ErrorKind::helpRequested);
}

}  // namespace
}  // namespace flag
