/*
 * Checks the path functions on literal inputs, naming the syntax in each call so that the results
 * do not depend on the system running the tests. The tables hold pairs of input and expected text,
 * and a failing row prints its input.
 */
#include "lib/base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The rows with ".." show the three outcomes: it removes a name ("/h/u/../v"), vanishes at the
// root ("/../.."), or is kept when a relative path runs out of names ("a/../..").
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
      {R"(a\b)", R"(a\b)"},  // a backslash is an ordinary character
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path, PathSyntax::posix), c.want) << c.path;
}

// A drive without a separator after it is relative, so "c:a/../.." may climb to "c:..", while
// "C:\..\.." stops at "C:\".
TEST(CleanPathTest, KeepsWindowsVolumesAndWritesBackslashes) {
  const struct {
    std::string_view path;
    std::string_view want;
  } cases[] = {
      {R"(C:\Users\x\.config\brindlecove\config.json)",
       R"(C:\Users\x\.config\brindlecove\config.json)"},
      {"C:/Users//x/./y/../z/", R"(C:\Users\x\z)"},
      {R"(C:\..\..)", R"(C:\)"},
      {"C:", "C:."},
      {"c:a/../..", "c:.."},
      {R"(\\server\share\..\x)", R"(\\server\share\x)"},
      {"//server/share/a//b", R"(\\server\share\a\b)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server)", R"(\server)"},  // no share: not a UNC root, just a rooted path
      {R"(\a\..\b)", R"(\b)"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path, PathSyntax::windows), c.want) << c.path;
}

// The root is its own parent, so a loop that walks upwards must stop when the path no longer
// changes. The share "\\s\share" is 9 long, and its parent result keeps the separator after it.
TEST(ParentPathTest, StopsAtTheRoot) {
  EXPECT_EQ(parentPath("/a/b", PathSyntax::posix), "/a");
  EXPECT_EQ(parentPath("/a", PathSyntax::posix), "/");
  EXPECT_EQ(parentPath("a", PathSyntax::posix), "");
  EXPECT_EQ(parentPath(R"(C:\a\b)", PathSyntax::windows), R"(C:\a)");
  EXPECT_EQ(parentPath(R"(C:\a)", PathSyntax::windows), R"(C:\)");
  EXPECT_EQ(parentPath(R"(C:\)", PathSyntax::windows), R"(C:\)");
  EXPECT_EQ(parentPath(R"(\\s\share\a)", PathSyntax::windows), R"(\\s\share\)");
}

// The slash ending "/home/u/" and the one added by the join make a double, which cleaning
// collapses. With nothing to join the result is "", not the "." that cleanPath() gives for empty
// input.
TEST(JoinPathTest, SkipsEmptyElementsAndCleans) {
  constexpr auto posix = PathSyntax::posix;
  EXPECT_EQ(joinPath({"/home/u/", ".config", "app"}, posix), "/home/u/.config/app");
  EXPECT_EQ(joinPath({"", "a", "", "b"}, posix), "a/b");
  EXPECT_EQ(joinPath({"/", "..", "x"}, posix), "/x");
  EXPECT_EQ(joinPath({"", ""}, posix), "");
  EXPECT_EQ(
      joinPath({R"(C:\Users\x\)", ".config", "brindlecove", "config.json"}, PathSyntax::windows),
      R"(C:\Users\x\.config\brindlecove\config.json)");
}

}  // namespace
}  // namespace base
