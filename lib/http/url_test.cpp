#include "lib/http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {
namespace {

TEST(UserInfo, IsTheAuthorityBeforeItsLastAt) {
  struct Case {
    std::string url;
    std::optional<std::string_view> want;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"http://user:s3cret@127.0.0.1:3128", "user:s3cret", "http://***@127.0.0.1:3128"},
      {"https://token@host/mcp?next=a@b", "token", "https://***@host/mcp?next=a@b"},
      {"http://us@er:p@ss@host/", "us@er:p@ss", "http://***@host/"},
      {"http://@host/", "", "http://***@host/"},
      {"http://host/path@elsewhere", std::nullopt, "http://host/path@elsewhere"},
      {"https://host#frag@x", std::nullopt, "https://host#frag@x"},
      // Proxies are often written without a scheme.
      {"user:pw@proxy:3128", "user:pw", "***@proxy:3128"},
      {"proxy:3128", std::nullopt, "proxy:3128"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(userInfoOf(c.url), c.want);
    EXPECT_EQ(withoutUserInfo(c.url), c.shown);
  }
}

}  // namespace
}  // namespace http
