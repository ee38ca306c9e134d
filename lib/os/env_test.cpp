#include "lib/os/env.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace os {
namespace {

TEST(EnvironmentTest, MatchesNamesAsThePlatformDoes) {
  Environment env;
  env.set("Path", "p");
  env.set("HTTP_PROXY", "upper");
  EXPECT_EQ(env.get("Path"), "p");
  if (kVariableNamesIgnoreCase) {
    EXPECT_EQ(env.get("PATH"), "p");
    env.set("http_proxy", "lower");  // the same variable on Windows
    EXPECT_EQ(env.get("HTTP_PROXY"), "lower");
    env.unset("path");
    EXPECT_EQ(env.get("Path"), std::nullopt);
  } else {
    EXPECT_EQ(env.get("PATH"), std::nullopt);
    env.set("http_proxy", "lower");
    EXPECT_EQ(env.get("HTTP_PROXY"), "upper");
  }
}

// Windows keeps the environment in UTF-16; the program sees UTF-8.
TEST(EnvironmentTest, ReadsTheProcessEnvironmentAsUtf8) {
#ifdef _WIN32
  ASSERT_TRUE(::SetEnvironmentVariableW(L"BRINDLECOVE_ENV_TEST", L"caf\u00e9 \u2014 \u6f22"));
#else
  ASSERT_EQ(::setenv("BRINDLECOVE_ENV_TEST", "caf\xc3\xa9 \xe2\x80\x94 \xe6\xbc\xa2", 1), 0);
#endif
  const Environment env = Environment::fromProcess();
  EXPECT_EQ(env.get("BRINDLECOVE_ENV_TEST"), "caf\xc3\xa9 \xe2\x80\x94 \xe6\xbc\xa2");
  EXPECT_EQ(env.get(""), std::nullopt);  // no "=C:=C:\dir" entry turns into a nameless one
}

}  // namespace
}  // namespace os
