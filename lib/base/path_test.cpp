#include "lib/base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CleanPathTest, ResolvesLexically) {
  const struct {
    std::string_view path;
    std::string_view want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//h///u//", "/h/u"},
      {"/h/./u/.", "/h/u"},
      {"/h/u/../v", "/h/v"},
      {"/../..", "/"},
      {"a/../..", ".."},
      {"../a/../../b", "../../b"},
      {"./", "."},
      {"a/b/../..", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path), c.want) << c.path;
}

TEST(JoinPathTest, SkipsEmptyElementsAndCleans) {
  EXPECT_EQ(joinPath({"/home/u/", ".config", "app"}), "/home/u/.config/app");
  EXPECT_EQ(joinPath({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(joinPath({"/", "..", "x"}), "/x");
  EXPECT_EQ(joinPath({"", ""}), "");
}

}  // namespace
}  // namespace base
