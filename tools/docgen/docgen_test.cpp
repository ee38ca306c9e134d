// The generated documents: where the completions' values come from, and that every
// command word and flag of the catalogue reaches the man page, each completion and
// catalogue.json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/main.h"
#include "lib/json/json.h"
#include "tools/docgen/catalogue_json.h"
#include "tools/docgen/catalogue_view.h"
#include "tools/docgen/completions.h"
#include "tools/docgen/man_page.h"

namespace docgen {
namespace {

using Values = std::vector<std::string>;

// The completions take a flag's values from its record, never from its wording.
TEST(CompletionValues, ComeFromTheRecordNotTheDescription) {
  EXPECT_NE(bashCompletion().find("'recover --action') echo 'start confirm' ;;\n"),
            std::string::npos);

  brindlecove::command reworded = *brindlecove::findCommand("reclaim");
  for (brindlecove::flagDef& f : reworded.flags) f.desc = "reworded, with no list: x or y";
  const commandView before = viewOf(*brindlecove::findCommand("reclaim"));
  const commandView after = viewOf(reworded);
  ASSERT_EQ(after.flags.size(), before.flags.size());
  for (std::size_t i = 0; i < after.flags.size(); ++i) {
    EXPECT_EQ(after.flags[i].values, before.flags[i].values) << after.flags[i].name;
  }
  EXPECT_EQ(after.flags[2].values, (Values{"dns", "file", "meta"}));
}

TEST(CommandWords, HoldTheCatalogueThenTheBuiltinsWithTheirHelpRows) {
  const std::vector<commandView> words = commandWords();
  ASSERT_EQ(words.size(), brindlecove::commands.size() + 4);
  EXPECT_EQ(words.front().name, "about");
  EXPECT_EQ(words[5].brief, "check application status (ap_ token)");
  EXPECT_EQ(words.back().name, "version");
  for (const commandView& w : words) EXPECT_FALSE(w.brief.empty()) << w.name;
}

TEST(GeneratedDocuments, NameEveryCommandWordAndFlag) {
  const std::string documents[] = {manPage("2026-01-01", "1"), bashCompletion(), zshCompletion(),
                                   fishCompletion(), powershellCompletion()};
  // How each document writes a flag's name: roff minus signs, fish's -l.
  const std::string flagPrefix[] = {"\\-\\-", "--", "--", "-l ", "--"};
  for (const commandView& w : commandWords()) {
    for (std::size_t i = 0; i < std::size(documents); ++i) {
      EXPECT_NE(documents[i].find(w.name), std::string::npos) << w.name << " in document " << i;
      for (const flagView& f : w.flags) {
        const std::string flag = flagPrefix[i] + f.name;
        EXPECT_NE(documents[i].find(flag), std::string::npos)
            << w.name << " " << flag << " in document " << i;
      }
    }
  }
}

// The manual's sections of the built-ins follow the built-in table; one without its own
// text would be a bare heading.
TEST(GeneratedDocuments, ManualDescribesEveryBuiltin) {
  const std::string page = manPage("2026-01-01", "1");
  for (const brindlecove::builtinCommand& b : brindlecove::builtinCommands()) {
    const std::string section =
        ".SS " + std::string(b.name) + "\n.B brindlecove " + std::string(b.name) + "\n";
    EXPECT_NE(page.find(section), std::string::npos) << b.name;
  }
}

// tests/system/catalogue.test.mjs checks the file's schemas against the program's help.
TEST(GeneratedDocuments, CatalogueJsonListsEveryCommandInOrder) {
  const auto document = json::parse(catalogueJson("1"));
  ASSERT_TRUE(document.has_value()) << document.error().message();
  const json::Value* listed = document->asObject().find("commands");
  ASSERT_NE(listed, nullptr);
  std::vector<std::string> names;
  for (const json::Value& c : listed->asArray()) {
    names.emplace_back(c.asObject().find("name")->asString());
  }
  std::vector<std::string> want;
  for (const brindlecove::command& c : brindlecove::commands) want.push_back(c.name);
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace docgen
