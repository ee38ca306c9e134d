/*
 * Feeds ResponseHead lines as libcurl would deliver them and compares the state it ends in. A
 * table covers the shapes of a head, from interim answers and folded fields to malformed lines;
 * two further tests cover the byte count and the size limit. No socket or transfer is involved.
 */
#include "lib/http/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace http::detail {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Pairs can be compared with == and printed by the test framework; order and repeated names are
// preserved.
Fields fieldsOf(const Headers& headers) {
  Fields fields;
  for (const auto& field : headers.fields()) fields.emplace_back(field.name, field.value);
  return fields;
}

TEST(ResponseHead, KeepsTheStatusAndFieldsOfTheFinalHead) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // as libcurl hands them over, endings included
    bool wantComplete;
    int wantStatus;
    Fields wantFields;
  };
  // In the interim row the blank line after 100 does not complete the head, and the 103 and 404
  // lines each clear the fields, so Link is lost and both X-Twice entries stay separate. In the
  // folded row each continuation is trimmed and joined with one space: "one", "one two", "one two
  // three". A malformed status counts as 0, so its blank line completes nothing.
  const std::vector<Case> cases = {
      {"plain",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "\r\n"},
       true,
       200,
       {{"Content-Type", "text/plain"}}},
      {"http/2 without a phrase", {"HTTP/2 204\r\n", "\r\n"}, true, 204, {}},
      {"interim heads are dropped",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n",
        "\r\n", "HTTP/1.1 404 Whatever\r\n", "X-Twice: 1\r\n", "X-Twice: 2\r\n", "\r\n"},
       true,
       404,
       {{"X-Twice", "1"}, {"X-Twice", "2"}}},
      {"an interim head alone is not the answer",
       {"HTTP/1.1 100 Continue\r\n", "\r\n"},
       false,
       100,
       {}},
      {"101 ends the exchange's HTTP part",
       {"HTTP/1.1 101 Switching Protocols\r\n", "Upgrade: websocket\r\n", "\r\n"},
       true,
       101,
       {{"Upgrade", "websocket"}}},
      {"space around names and values is trimmed",
       {"HTTP/1.1 200 OK\n", "X-Spaced \t:  a b \t\n", "X-Empty:\n", "\n"},
       true,
       200,
       {{"X-Spaced", "a b"}, {"X-Empty", ""}}},
      {"folded lines continue the previous field",
       {"HTTP/1.1 200 OK\r\n", "X-Long: one\r\n", "   two \r\n", "\tthree\r\n", "\r\n"},
       true,
       200,
       {{"X-Long", "one two three"}}},
      {"a fold before any field is dropped",
       {"HTTP/1.1 200 OK\r\n", "  orphan\r\n", "\r\n"},
       true,
       200,
       {}},
      {"a line without a colon is dropped",
       {"HTTP/1.1 200 OK\r\n", "nonsense\r\n", "A: 1\r\n", "\r\n"},
       true,
       200,
       {{"A", "1"}}},
      {"a malformed status line gives 0", {"HTTP/1.1 2x0 Odd\r\n", "\r\n"}, false, 0, {}},
      {"a status line too short gives 0", {"HTTP/1.1 20\r\n", "\r\n"}, false, 0, {}},
      {"trailers after the head are ignored",
       {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n", "X-Trailer: t\r\n", "\r\n"},
       true,
       200,
       {{"A", "1"}}},
      {"the head is not over before its blank line",
       {"HTTP/1.1 200 OK\r\n", "A: 1\r\n"},
       false,
       200,
       {{"A", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHead head;
    // Dropped lines, malformed ones and trailers are all accepted; only the size limit makes
    // accept() return false.
    for (const auto& line : c.lines) EXPECT_TRUE(head.accept(line)) << line;
    EXPECT_EQ(head.complete(), c.wantComplete);
    EXPECT_EQ(head.status(), c.wantStatus);
    EXPECT_FALSE(head.tooLarge());
    EXPECT_EQ(fieldsOf(head.takeHeaders()), c.wantFields);
    // The first call moved the fields out, so a second one finds none.
    EXPECT_TRUE(head.takeHeaders().fields().empty());
  }
}

TEST(ResponseHead, CountsTheHeadButNotItsTrailers) {
  // Line endings and the interim head count: 23 + 2 + 17 + 6 + 2 = 50 bytes. The trailer that
  // follows must leave that at 50.
  const std::vector<std::string> lines = {"HTTP/1.1 100 Continue\r\n", "\r\n",
                                          "HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n"};
  ResponseHead head;
  std::size_t size = 0;
  for (const auto& line : lines) {
    head.accept(line);
    size += line.size();
  }
  EXPECT_EQ(head.bytes(), size);
  head.accept("X-Trailer: t\r\n");
  EXPECT_EQ(head.bytes(), size);
}

TEST(ResponseHead, RefusesTheLineThatTakesItPastTheLimit) {
  ResponseHead head;
  ASSERT_TRUE(head.accept("HTTP/1.1 200 OK\r\n"));
  const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  // The status line takes 17 bytes and each filler 1012, so 259 fillers bring the head to 262125
  // of 262144 bytes. One more would make 263137, which is the line refused below.
  while (head.bytes() + filler.size() <= kMaxResponseHeadBytes) {
    ASSERT_TRUE(head.accept(filler));
  }
  EXPECT_FALSE(head.tooLarge());
  EXPECT_FALSE(head.accept(filler));
  EXPECT_TRUE(head.tooLarge());
  // No blank line has come, so the head is refused while still unfinished.
  EXPECT_FALSE(head.complete());
}

}  // namespace
}  // namespace http::detail
