// The generated documents: the values read from flag descriptions, and that every
// command word and flag of the catalogue reaches the man page and each completion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/docgen/catalogue_view.h"
#include "tools/docgen/completions.h"
#include "tools/docgen/man_page.h"

namespace docgen {
namespace {

using Values = std::vector<std::string>;

TEST(ListedValues, ReadsTheChoicesADescriptionNames) {
  const struct {
    std::string desc;
    Values want;
  } cases[] = {
      {"start (email a recovery code) or confirm (submit the code)", {"start", "confirm"}},
      {"for --action verify: the proof method used \u2014 dns, file, or meta",
       {"dns", "file", "meta"}},
      {"overview (default), earnings_history, epmv_trend, or ad_format_revenue",
       {"overview", "earnings_history", "epmv_trend", "ad_format_revenue"}},
      {"view (default), update, or rotate_token", {"view", "update", "rotate_token"}},
      {"settings (default) or history", {"settings", "history"}},
      {"the resource to act on (e.g. anchor, video_formats, rewarded)",
       {"anchor", "video_formats", "rewarded"}},
      // Prose and placeholders name no values.
      {"your question", {}},
      {"start date YYYY-MM-DD", {}},
      {"for --action update: a new contact email", {}},
      {"the action to perform on the resource", {}},
      {"email that receives the invitation later (defaults to --email)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listedValues(c.desc), c.want) << c.desc;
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

}  // namespace
}  // namespace docgen
