/*
 * Tests the library functions that need no transport: phrase lookup, origin parsing and header
 * storage. The table tests print the input with a failed expectation, so the failing row can be
 * told from the output.
 */
#include "lib/http/http.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {
namespace {

// 418 has no table entry: the binary search stops at 421, and the status comparison has to reject
// it. 1000 runs past the last entry.
TEST(ReasonPhrase, GivesTheRegisteredPhraseOrNothing) {
  const std::vector<std::pair<int, std::string_view>> cases = {
      {200, "OK"},
      {207, "Multi-Status"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {418, ""},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {503, "Service Unavailable"},
      {511, "Network Authentication Required"},
      {0, ""},
      {299, ""},
      {599, ""},
      {1000, ""},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reasonPhrase(status), phrase) << status;
}

// Expected origins are normalised: lower-case scheme and host, the scheme's port filled in,
// brackets kept around an IPv6 host.
TEST(OriginOf, TakesSchemeHostAndPort) {
  const std::vector<std::pair<std::string, std::optional<Origin>>> cases = {
      {"https://Brindle.Example/mcp", Origin{"https", "brindle.example", 443}},
      {"HTTP://host/x", Origin{"http", "host", 80}},
      {"http://host:8080", Origin{"http", "host", 8080}},
      {"https://host:443/", Origin{"https", "host", 443}},
      {"http://[::1]:9/", Origin{"http", "[::1]", 9}},
      {"/mcp", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"http://[::1", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(originOf(url), want) << url;
}

TEST(Headers, NamesIgnoreCaseAndKeepOrder) {
  Headers headers;
  headers.add("Accept", "a");
  headers.add("X-Two", "1");
  headers.add("x-two", "2");
  EXPECT_EQ(*headers.get("X-TWO"), "1");
  // Removes both spellings and appends one field, so two remain and the new one stands at index 1,
  // after Accept.
  headers.set("X-Two", "3");
  ASSERT_EQ(headers.fields().size(), 2u);
  EXPECT_EQ(headers.fields()[1].value, "3");
  headers.remove("ACCEPT");
  EXPECT_EQ(headers.get("Accept"), nullptr);
}

}  // namespace
}  // namespace http
