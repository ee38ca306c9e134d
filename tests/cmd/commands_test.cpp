/*
 * Holds the command table, the help texts and the flag parser to one another. Golden files fix the
 * help texts word for word, while the catalogue tests walk the whole table, so an added command or
 * flag is checked without a new case. The parser tests take the path of a real command line:
 * findCommand gives the record, its parseFlags turns the words into a JSON object or an error, and
 * the object is compared in its written form.
 */
#include "cmd/commands.h"
#include "cmd/main.h"
#include "tests/cmd/program_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace brindlecove {
namespace {

TEST(HelpTextTest, MatchesGoldenAndHas48Lines) {
  EXPECT_EQ(helpText, readGolden("help.txt"));
  std::size_t lines = 0;
  std::istringstream in(helpText);
  // Counts in the loop's step, after each line read. The line break that ends the text starts no
  // further line, so the 48 are the lines a reader sees.
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_FALSE(line.ends_with(' ')) << line;
  }
  EXPECT_EQ(lines, 48u);
  EXPECT_TRUE(helpText.ends_with("\n"));
}

// The top-level help is a fixed text, so nothing but this test keeps its command list in
// step with the catalogue and the built-in table: every command word appears once, with
// the brief its record holds, and nothing else does.
TEST(HelpTextTest, CommandRowsAgreeWithTheRecords) {
  // Rebuilds a row as the help prints it: two spaces, the name, then blanks up to column 18, where
  // the brief starts. "ad-settings" makes 13 characters and gets 5 blanks; a name that reaches the
  // column or passes it still gets one.
  const auto row = [](std::string_view name, std::string_view brief) {
    std::string line = "  " + std::string(name);
    line.resize(std::max<std::size_t>(line.size() + 1, 18), ' ');
    return line + std::string(brief);
  };
  std::vector<std::string> rows;
  // The 11 is the length of "\ncommands:\n", so reading starts at the first row. The leading line
  // break makes the search match a whole line and not the end of another one.
  std::istringstream in(helpText.substr(helpText.find("\ncommands:\n") + 11));
  for (std::string line; std::getline(in, line) && line != "global flags:";) rows.push_back(line);
  // Each of the two groups is followed by an empty line, hence the two extra rows. Asserted,
  // because the indexing below relies on it.
  ASSERT_EQ(rows.size(), commands.size() + 1 + builtinCommands().size() + 1);
  EXPECT_EQ(rows.back(), "");
  rows.pop_back();

  // The catalogue's rows in catalogue order, an empty line, then the built-ins'.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(rows[i], row(commands[i].name, commands[i].brief));
  }
  EXPECT_EQ(rows[commands.size()], "");
  std::vector<std::string> builtinRows(rows.begin() + commands.size() + 1, rows.end());
  std::vector<std::string> wantBuiltinRows;
  for (const builtinCommand& b : builtinCommands()) wantBuiltinRows.push_back(row(b.name, b.brief));
  // Sorted on both sides: the built-ins may stand in a different order in the help than in their
  // table, while the catalogue's rows above must keep theirs.
  std::ranges::sort(builtinRows);
  std::ranges::sort(wantBuiltinRows);
  EXPECT_EQ(builtinRows, wantBuiltinRows);
}

TEST(CommandHelpTest, EveryCommandAndBuiltinMatchesGolden) {
  std::vector<std::string> names;
  for (const command& c : commands) names.push_back(c.name);
  // Written out by hand, because "help" has no help text of its own; the next test expects it to
  // be refused.
  names.insert(names.end(), {"login", "logout", "version"});
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::ostringstream out, err;
    EXPECT_EQ(commandHelp(name, out, err), 0);
    EXPECT_EQ(out.str(), readGolden("help_" + name + ".txt"));
    EXPECT_EQ(err.str(), "");
  }
}

TEST(CommandHelpTest, UnknownNamesGoToStderr) {
  // Near misses and awkward input: a word the program knows but has no page for, a tool's name in
  // place of the command's, a wrong letter case, an empty name, and a byte that is not valid
  // UTF-8.
  for (const std::string name : {"help", "ad_settings", "Status", "", "\xff"}) {
    SCOPED_TRACE(name);
    std::ostringstream out, err;
    EXPECT_EQ(commandHelp(name, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), unknownCommandMessage(name));
  }
  // The name is quoted with its quote sign and its control character escaped, so what was typed
  // can't break the message or act on the terminal.
  EXPECT_EQ(unknownCommandMessage("a\"b\x01"),
            "unknown command \"a\\\"b\\x01\" — run 'brindlecove help' for the command list\n");
}

TEST(CommandHelpTest, UsageLinesMatchGolden) {
  std::string lines;
  // Joined in table order, so moving a command changes the golden file too.
  for (const command& c : commands) lines += c.usageLine() + "\n";
  EXPECT_EQ(lines, readGolden("usage_lines.txt"));
}

TEST(CatalogueTest, LookupIsExact) {
  // Compares addresses: the lookup hands out the table's own record, not a copy, and of two
  // commands with one name the second would fail here.
  for (const command& c : commands) EXPECT_EQ(findCommand(c.name), &c);
  // Beside wrong case and a shortened name these are tool names, which differ from the command's,
  // and the built-ins, which are not part of the catalogue.
  for (const char* name : {"Status", "AD-SETTINGS", "ad_settings", "application_status", "stat",
                           "help", "login", "logout", "version", ""}) {
    EXPECT_EQ(findCommand(name), nullptr) << name;
  }
  EXPECT_EQ(findCommand("status")->tool, "application_status");
  EXPECT_EQ(findCommand("ad-settings")->tool, "ad_settings");
}

// Keeps later edits of the table from breaking what parseFlags relies on: no flag
// shadows --param or the help flags, and no key collides with "params".
TEST(CatalogueTest, FlagNamesAndKeysNeverCollide) {
  // Changes with the table: adding or removing a command means updating this number.
  EXPECT_EQ(commands.size(), 14u);
  for (const command& c : commands) {
    SCOPED_TRACE(c.name);
    // Fresh for each command, so two commands may share a flag name while one command may not use
    // it twice.
    std::set<std::string> names, args;
    for (const flagDef& f : c.flags) {
      EXPECT_TRUE(names.insert(f.name).second) << f.name;
      EXPECT_TRUE(args.insert(f.arg).second) << f.arg;
      EXPECT_NE(f.name, "param");
      EXPECT_NE(f.name, "h");
      EXPECT_NE(f.name, "help");
      EXPECT_NE(f.arg, "params");
      // A boolean given as false is left out of the arguments just like one not given, so a
      // required one would have no clear meaning.
      EXPECT_FALSE(f.boolean && f.required);
    }
  }
}

// The words of a text: runs of lower-case letters, digits and underscores.
std::set<std::string> wordsOf(std::string_view text) {
  std::set<std::string> found;
  std::string word;
  // The added space ends the last word, which would otherwise stay in the buffer and be lost.
  for (char c : std::string(text) + " ") {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      word += c;
    } else if (!word.empty()) {
      // Takes the finished word and leaves the buffer empty for the next. Anything outside the set
      // separates words, so "e.g." gives e and g, and "YYYY-MM-DD" gives nothing.
      found.insert(std::exchange(word, {}));
    }
  }
  return found;
}

// A flag's values, default and form serve the completions and catalogue.json; its
// description is what a person reads. The two must say the same: a fixed set is the one
// the description names, an open set holds at least its examples ("e.g. a, b"), and a
// default or a form is one the description states.
TEST(CatalogueTest, FlagFactsAgreeWithTheirDescriptions) {
  for (const command& c : commands) {
    for (const flagDef& f : c.flags) {
      SCOPED_TRACE(c.name + " --" + f.name);
      // A set is either fixed or open, so at most one of the two lists is filled.
      EXPECT_FALSE(!f.values.empty() && !f.knownValues.empty());
      EXPECT_FALSE(f.boolean && (!f.values.empty() || !f.knownValues.empty() ||
                                 !f.defaultValue.empty() || f.format != valueFormat::any));
      const std::set<std::string> inDesc = wordsOf(f.desc);
      std::set<std::string> listed;
      // Both lists go into one set, which catches a repeated value and later answers whether a
      // value is listed at all.
      for (const auto* list : {&f.values, &f.knownValues}) {
        for (const std::string& value : *list) {
          EXPECT_TRUE(listed.insert(value).second) << value << " twice";
        }
      }
      for (const std::string& value : f.values) EXPECT_TRUE(inDesc.contains(value)) << value;
      if (const auto eg = f.desc.find("(e.g. "); eg != std::string::npos) {
        // Cuts from "(e.g. " up to the closing bracket: "(e.g. a, b)" gives the words a, b, e and
        // g. The last two come from the abbreviation and are skipped below.
        for (const std::string& example : wordsOf(f.desc.substr(eg, f.desc.find(')', eg) - eg))) {
          if (example != "e" && example != "g") {
            EXPECT_TRUE(listed.contains(example)) << example;
          }
        }
      }

      // Comparing two truth values checks both directions: a default that the description omits
      // fails, and so does one it states but the record lacks.
      EXPECT_EQ(!f.defaultValue.empty(), f.desc.find(" (default)") != std::string::npos);
      if (!f.defaultValue.empty()) {
        EXPECT_NE(f.desc.find(f.defaultValue + " (default)"), std::string::npos);
        EXPECT_TRUE(listed.contains(f.defaultValue));
      }
      EXPECT_EQ(!f.defaultFlag.empty(), f.desc.find("defaults to --") != std::string::npos);
      if (!f.defaultFlag.empty()) {
        EXPECT_NE(f.desc.find("defaults to --" + f.defaultFlag), std::string::npos);
        // The flag that supplies the default must belong to the same command and have the same
        // form, or its value would not fit this one.
        EXPECT_TRUE(std::ranges::any_of(c.flags, [&](const flagDef& g) {
          return g.name == f.defaultFlag && g.format == f.format;
        }));
      }
      EXPECT_EQ(f.format == valueFormat::date, f.desc.find("YYYY-MM-DD") != std::string::npos);
      EXPECT_EQ(f.format == valueFormat::url, f.desc.find("URL") != std::string::npos);
      // "email" is also a verb ("start (email a recovery code)"): the key names an address.
      EXPECT_EQ(f.format == valueFormat::email,
                inDesc.contains("email") && f.arg.ends_with("_email"));
    }
  }
}

// The kinds of token are those the help's row names, and there are some exactly when the
// program refuses the command without a token.
TEST(CatalogueTest, TokenKindsAreTheOnesTheCommandListNames) {
  for (const command& c : commands) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.auth, !c.tokens.empty());
    std::string named = "(no auth)";
    if (!c.tokens.empty()) {
      // Builds the ending of the brief: tokens a_ and b_ give "(a_ or b_ token)". A length above 1
      // means a prefix already follows the bracket, so " or " is due.
      named = "(";
      for (const std::string_view prefix : c.tokens) {
        named += (named.size() > 1 ? " or " : "") + std::string(prefix);
      }
      named += " token)";
    }
    EXPECT_TRUE(c.brief.ends_with(named)) << c.brief;
  }
}

bool holds(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

// Which runs only read and which may show a secret are told by --action values the
// command takes; a run without --action only reads, so a default action has to.
TEST(CatalogueTest, EffectsNameActionsTheCommandTakes) {
  for (const command& c : commands) {
    SCOPED_TRACE(c.name);
    const auto action = std::ranges::find(c.flags, "action", &flagDef::name);
    std::set<std::string> actions;
    if (action != c.flags.end()) {
      // Fixed and open values count alike. A command without an --action flag leaves the set
      // empty, so an action named in its lists fails the checks below.
      actions.insert(action->values.begin(), action->values.end());
      actions.insert(action->knownValues.begin(), action->knownValues.end());
    }
    for (const std::string& a : c.readOnlyActions) EXPECT_TRUE(actions.contains(a)) << a;
    for (const std::string& a : c.secretActions) {
      EXPECT_TRUE(actions.contains(a)) << a;
      // The two lists must not overlap: an action that may show a secret is not to be listed as
      // merely reading.
      EXPECT_FALSE(holds(c.readOnlyActions, a)) << a;
    }
    if (!c.readOnlyActions.empty()) {
      // The list sets the harmless actions apart from the rest, which makes sense just for a
      // command that can change something.
      EXPECT_TRUE(c.changesState);
      EXPECT_TRUE(action->defaultValue.empty() || holds(c.readOnlyActions, action->defaultValue));
    }
    // Holds in one direction: naming secret actions requires the flag, but the flag may be set
    // without naming actions.
    EXPECT_TRUE(c.secretActions.empty() || c.showsSecret);
  }
}

struct WireCase {
  std::string command;
  std::vector<std::string> args;
  // The exact text, with keys in sorted order whatever the order of the flags.
  std::string wire;
};

TEST(ParseFlagsTest, WireFormOfToolArguments) {
  // Opening brackets with nothing to close them are not JSON, so the value must come back as text.
  // The depth checks that the reader gives up cleanly instead of running out of stack.
  const std::string deep(100000, '[');
  // A value of 1,048,576 characters, to show that a long argument is not cut short.
  const std::string big(1 << 20, 'x');
  // The flag cases show that a flag is sent under its key, not its name, so --start becomes
  // start_date. Text is trimmed, wide Unicode blanks included, and dropped when nothing is left. A
  // repeated flag keeps its last value, and a flag that needs a value takes the next word even if
  // it looks like a flag. The --param cases split at the first =, so a=b=c gives "b=c", and trim
  // the key but not a text value. Numbers pass through a double: 12345678901234567890 loses its
  // last digits, and 1e400, which is out of range, stays text.
  const std::vector<WireCase> cases = {
      {"video", {}, "{}"},
      {"about", {}, "{}"},
      {"integration", {"--verify"}, R"({"verify":true})"},
      {"integration", {"-verify=true"}, R"({"verify":true})"},
      {"integration", {"--verify=false"}, "{}"},
      {"reporting",
       {"--action", "earnings_history", "--start", "2026-07-01", "--end", "2026-07-30"},
       R"({"action":"earnings_history","end_date":"2026-07-30","start_date":"2026-07-01"})"},
      {"ad-settings",
       {"--resource", "anchor", "--action", "update", "--param", "enabled=true", "--param",
        "position=bottom"},
       R"({"action":"update","params":{"enabled":true,"position":"bottom"},"resource":"anchor"})"},
      {"ask",
       {"--question", "hi", "--thread-id", "thr_..."},
       R"({"question":"hi","thread_id":"thr_..."})"},
      {"ask", {"--question", "a", "--question", "b"}, R"({"question":"b"})"},
      {"ask", {"--question", " \thi\n", "--thread-id", "   "}, R"({"question":"hi"})"},
      {"ask", {"--question=\u00a0hi\u3000\u0085"}, R"({"question":"hi"})"},
      {"ask", {"--question", "--thread-id"}, R"({"question":"--thread-id"})"},
      {"ask", {"--question", "<a & \"b\">\x01"}, R"({"question":"<a & \"b\">\u0001"})"},
      {"apply",
       {"--site", "https://example.com", "--email", "you@example.com", "--publisher-name",
        "Jane Doe", "--agent-name", "My Agent", "--description", " "},
       R"({"agent_name":"My Agent","contact_email":"you@example.com","publisher_name":"Jane Doe","site_url":"https://example.com"})"},
      {"account", {"--email", "you@example.com"}, R"({"contact_email":"you@example.com"})"},
      // --param values: JSON when they read as one JSON text, else the text as typed.
      {"video", {"--param", "enabled=TRUE"}, R"({"params":{"enabled":"TRUE"}})"},
      {"video", {"--param", "n=10"}, R"({"params":{"n":10}})"},
      {"video", {"--param", "n=0.10"}, R"({"params":{"n":0.1}})"},
      {"video", {"--param", "n=1e21"}, R"({"params":{"n":1e+21}})"},
      {"video", {"--param", "n=1e20"}, R"({"params":{"n":100000000000000000000}})"},
      {"video", {"--param", "n=12345678901234567890"}, R"({"params":{"n":12345678901234567000}})"},
      {"video", {"--param", "n=1e400"}, R"({"params":{"n":"1e400"}})"},
      {"video", {"--param", "n=-0.00000025"}, R"({"params":{"n":-2.5e-7}})"},
      {"video", {"--param", "s=\"x\""}, R"({"params":{"s":"x"}})"},
      {"video", {"--param", "name=x"}, R"({"params":{"name":"x"}})"},
      {"video", {"--param", "note="}, R"({"params":{"note":""}})"},
      {"video", {"--param", "a=b=c"}, R"({"params":{"a":"b=c"}})"},
      {"video", {"--param", "  k  =  5 "}, R"({"params":{"k":5}})"},
      {"video", {"--param", "k= x "}, R"({"params":{"k":" x "}})"},
      {"video", {"--param", "k=null"}, R"({"params":{"k":null}})"},
      {"video", {"--param", "k=[1,\"a\"]"}, R"({"params":{"k":[1,"a"]}})"},
      {"video", {"--param", "k={\"b\":1,\"a\":2}"}, R"({"params":{"k":{"a":2,"b":1}}})"},
      {"video", {"--param", "k=1", "--param", "k=2"}, R"({"params":{"k":2}})"},
      {"video", {"--param", "k=<a&b>"}, R"({"params":{"k":"<a&b>"}})"},
      {"video", {"--param", "k=+1"}, R"({"params":{"k":"+1"}})"},
      {"video", {"--param", "k=01"}, R"({"params":{"k":"01"}})"},
      {"video", {"--param", "k=NaN"}, R"({"params":{"k":"NaN"}})"},
      {"video", {"--param", "k='x'"}, R"({"params":{"k":"'x'"}})"},
      {"video", {"--param", "k=1 2"}, R"({"params":{"k":"1 2"}})"},
      {"video", {"--param", "k=\"\xff\""}, "{\"params\":{\"k\":\"\uFFFD\"}}"},
      {"video", {"--param", "k=\xff"}, R"({"params":{"k":"\ufffd"}})"},
      {"video", {"--param", "k=" + deep}, R"({"params":{"k":")" + deep + R"("}})"},
      {"subscriptions",
       {"--param", "b=1", "--param", "a=2", "--action", "list"},
       R"({"action":"list","params":{"a":2,"b":1}})"},
      {"ad-settings", {"--param=k=" + big}, R"({"params":{"k":")" + big + R"("}})"},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.command + " " + describeArgs(c.args));
    // The lookup's result is used unchecked, so a case has to name a command that exists.
    const auto arguments = findCommand(c.command)->parseFlags(c.args);
    ASSERT_TRUE(arguments.has_value()) << arguments.error().message();
    EXPECT_EQ(json::write(json::Value(*arguments)), c.wire);
  }
}

struct ErrorCase {
  std::string command;
  std::vector<std::string> args;
  std::string message;  // empty for a help request
};

TEST(ParseFlagsTest, FailuresAndHelpRequests) {
  // Reading stops at the first word that is no flag, and the rest counts as positional: "extra -h"
  // is an error, not a help request. Required flags are checked once the words are read, and the
  // first one missing in table order is named: recover alone lacks --action, and with it lacks
  // --site. Help wins as soon as it is reached, so the unknown --nope after -h goes unnoticed. An
  // empty word is positional too, which is why one message ends in a blank.
  const std::vector<ErrorCase> cases = {
      {"ask", {}, "--question is required"},
      {"ask", {"--question", ""}, "--question is required"},
      {"ask", {"--question=   "}, "--question is required"},
      {"ask", {"--thread-id", "t"}, "--question is required"},
      {"recover", {"--action", "start"}, "--site is required"},
      {"recover", {}, "--action is required"},
      {"apply",
       {"--site", "s", "--email", "e", "--agent-name", "a"},
       "--publisher-name is required"},
      {"ask",
       {"--question", "hi", "extra", "words"},
       "unexpected positional arguments: extra words"},
      {"ask",
       {"extra", "--question", "hi"},
       "unexpected positional arguments: extra --question hi"},
      {"ask", {"extra", "-h"}, "unexpected positional arguments: extra -h"},
      {"recover", {"x"}, "unexpected positional arguments: x"},
      {"status", {""}, "unexpected positional arguments: "},
      {"status", {"", ""}, "unexpected positional arguments:  "},
      {"integration", {"--verify", "false"}, "unexpected positional arguments: false"},
      {"ask", {"--question", "--thread-id", "x"}, "unexpected positional arguments: x"},
      {"status", {"--json"}, "flag provided but not defined: -json"},
      {"status", {"--param", "a=1"}, "flag provided but not defined: -param"},
      {"ask", {"--Question", "hi"}, "flag provided but not defined: -Question"},
      {"ask", {"---question", "hi"}, "bad flag syntax: ---question"},
      {"ask", {"--question"}, "flag needs an argument: -question"},
      {"integration", {"--verify=yes"}, "invalid boolean value \"yes\" for -verify: parse error"},
      {"video",
       {"--param", "=5"},
       "invalid value \"=5\" for flag -param: --param must be key=value, got \"=5\""},
      {"video",
       {"--param", "  =5"},
       "invalid value \"  =5\" for flag -param: --param must be key=value, got \"  =5\""},
      {"video",
       {"--param", "k"},
       "invalid value \"k\" for flag -param: --param must be key=value, got \"k\""},
      {"video",
       {"--param", "\t\n"},
       "invalid value \"\\t\\n\" for flag -param: --param must be key=value, got \"\\t\\n\""},
      {"video", {"--param"}, "flag needs an argument: -param"},
      {"ask", {"-h"}, ""},
      {"ask", {"--help"}, ""},
      {"ask", {"-help=x", "extra"}, ""},
      {"ask", {"--question", "hi", "--h"}, ""},
      {"apply", {"--site", "s", "-h", "--nope"}, ""},
      {"about", {"-h"}, ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.command + " " + describeArgs(c.args));
    const command& cmd = *findCommand(c.command);
    const auto arguments = cmd.parseFlags(c.args);
    // Asserted, since the checks below read the error.
    ASSERT_FALSE(arguments.has_value());
    if (c.message.empty()) {
      EXPECT_EQ(arguments.error().kind(), base::ErrorKind::helpRequested);
      // The help text travels as the error's message without its last line break, which the golden
      // file has.
      EXPECT_EQ(arguments.error().message() + "\n", readGolden("help_" + c.command + ".txt"));
    } else {
      // The kind is what lets a caller tell a mistake from a help request without looking at the
      // message.
      EXPECT_EQ(arguments.error().kind(), base::ErrorKind::other);
      EXPECT_EQ(arguments.error().message(), c.message);
    }
  }
}

TEST(ParamListTest, StringIsTheSortedCompactObject) {
  paramList params;
  EXPECT_EQ(params.string(), "{}");
  // Set in the order z, a and expected as a, z. The values also differ in type: 1 reads as JSON
  // and stays a number, while x does not and becomes a string.
  ASSERT_TRUE(params.set("z=1").has_value());
  ASSERT_TRUE(params.set("a=x").has_value());
  EXPECT_EQ(params.string(), R"({"a":"x","z":1})");
  // The bare message; parseFlags puts the words "invalid value ... for flag -param" in front of
  // it, as the cases above show.
  EXPECT_EQ(params.set("novalue").error().message(), "--param must be key=value, got \"novalue\"");
}

}  // namespace
}  // namespace brindlecove
