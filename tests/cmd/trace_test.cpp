// BRINDLECOVE_DEBUG=1: one line per HTTP exchange on standard error, the token never in
// it, and nothing else changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/main.h"
#include "tests/cmd/fake_service.h"
#include "tests/cmd/program_test_util.h"
#include "tests/support/fake_server.h"
#include "tests/support/fault_proxy.h"

namespace brindlecove {
namespace {

using testsupport::FakeServer;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "bc_s3cret-token-42";

// Builds the environment from scratch on each call, so two runs against equally scripted servers
// differ in nothing but the origin and whether BRINDLECOVE_DEBUG is set. The token is set in both
// cases, which gives the tests something to search for in the trace.
Outcome runAbout(const std::string& origin, bool debug) {
  os::Environment env;
  env.set("BRINDLECOVE_URL", origin);
  env.set("BRINDLECOVE_TOKEN", std::string(kToken));
  if (debug) env.set("BRINDLECOVE_DEBUG", "1");
  std::ostringstream out, err;
  const std::vector<std::string> args = {"about"};
  const int code = run(Context{.env = env, .callDeadline = 600s}, args, out, err);
  return {out.str(), err.str(), code};
}

// A final newline adds no empty element: "a\nb\n" gives two lines. A blank line in the middle
// would be kept, so the size checks below also catch stray blank output.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "lookup=0.1ms": a name, "=", digits, ".", one digit and "ms".
bool isTiming(std::string_view field, std::string_view name) {
  if (!field.starts_with(std::string(name) + "=") || !field.ends_with("ms")) return false;
  // Drops the name, the "=" and the "ms". For "lookup=0.1ms" that is substr(7, 12 - 6 - 3), which
  // leaves "0.1". The count cannot wrap below zero, because the check above has matched a prefix
  // ending in "=" and a separate "ms" after it.
  const std::string_view number = field.substr(name.size() + 1, field.size() - name.size() - 3);
  const std::size_t dot = number.find('.');
  // At least one character must stand before the dot and exactly one after it: "0.1" has its dot
  // at 1 and size 3, while "12.34" has its dot at 2 and size 5, not 4, and is refused.
  return dot != std::string_view::npos && dot > 0 && number.size() == dot + 2 &&
         number.find_first_not_of("0123456789.") == std::string_view::npos;
}

TEST(Trace, OneLinePerExchangeWithoutTheToken) {
  const std::string result = R"({"content":[{"type":"text","text":"hello"}]})";
  FakeServer plain;
  fakeservice::answerSession(plain, result);
  // The run without tracing is the baseline: the traced run must give the same output and exit
  // code, and this one must leave standard error empty.
  const Outcome untraced = runAbout(plain.url(), false);

  FakeServer server;
  fakeservice::answerSession(server, result);
  const Outcome traced = runAbout(server.url(), true);

  EXPECT_EQ(traced.out, untraced.out);
  EXPECT_EQ(traced.code, untraced.code);
  EXPECT_EQ(untraced.err, "");
  EXPECT_EQ(traced.err.find(kToken), std::string::npos) << traced.err;

  const std::string url = server.url() + "/mcp";
  // The lines follow the order of the exchanges. Only the first opens a connection; the other
  // three reuse it. The DELETE shows "rpc=-", where the POST lines name a JSON-RPC method.
  const std::vector<std::string> wanted = {
      "trace: POST " + url +
          R"( rpc=initialize status=200 session="session-1" auth="Bearer ***" connection=new)",
      "trace: POST " + url +
          R"( rpc=notifications/initialized status=202 session="session-1" auth="Bearer ***" )"
          "connection=reused",
      "trace: POST " + url +
          R"( rpc=tools/call status=200 session="session-1" auth="Bearer ***" connection=reused)",
      "trace: DELETE " + url +
          R"( rpc=- status=200 session="session-1" auth="Bearer ***" connection=reused)",
  };
  const std::vector<std::string> lines = linesOf(traced.err);
  // Fatal on a mismatch, because the loop indexes both vectors with the same i.
  ASSERT_EQ(lines.size(), wanted.size()) << traced.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // Timings vary from run to run, so the fixed part is compared literally and the rest only by
    // shape. This must be fatal too: the substr below relies on the prefix being there.
    ASSERT_TRUE(lines[i].starts_with(wanted[i] + " proxy=- "));
    std::istringstream rest(lines[i].substr(wanted[i].size() + std::string(" proxy=- ").size()));
    std::vector<std::string> timings;
    for (std::string field; rest >> field;) timings.push_back(field);
    ASSERT_EQ(timings.size(), 5u);
    EXPECT_TRUE(isTiming(timings[0], "lookup"));
    EXPECT_TRUE(isTiming(timings[1], "connect"));
    EXPECT_TRUE(isTiming(timings[2], "tls"));
    EXPECT_TRUE(isTiming(timings[3], "first-byte"));
    EXPECT_TRUE(isTiming(timings[4], "total"));
  }
}

TEST(Trace, AFailedExchangeEndsWithItsError) {
  std::string origin;
  {
    FakeServer gone;  // its port is free again once it is destroyed
    origin = gone.url();
  }
  const Outcome traced = runAbout(origin, true);
  EXPECT_EQ(traced.code, 1);
  const std::vector<std::string> lines = linesOf(traced.err);
  // One line each for the failed exchange, the error message and the verdict. With no connection
  // there is no session, so no further exchange is traced.
  ASSERT_EQ(lines.size(), 3u) << traced.err;
  EXPECT_THAT(lines[0], testing::StartsWith("trace: POST " + origin +
                                            "/mcp rpc=initialize status=- session=- "
                                            R"(auth="Bearer ***" connection=new proxy=- )"));
  EXPECT_THAT(lines[0], testing::EndsWith(" refused the connection (is the service running at "
                                          "that address?)\""));
  EXPECT_THAT(lines[1], testing::StartsWith("about: connect to " + origin));
  EXPECT_EQ(lines[2], kNotSent);
  EXPECT_EQ(traced.err.find(kToken), std::string::npos) << traced.err;
}

// A kept-alive connection that the service closes just as tools/call goes out on it:
// the trace names the connection the call went out on, not the new one that libcurl
// opened for a second copy that was never sent.
TEST(Trace, NamesTheConnectionAFailedCallWentOutOn) {
  FakeServer server;
  fakeservice::answerInitialize(server);
  fakeservice::answerStatus(server, 202);
  fakeservice::answerStatus(server, 200);  // the DELETE
  // The client talks to the proxy, which forwards to the server's port. The script above has no
  // answer for tools/call, since that request is not meant to arrive; if it did, it would take the
  // answer queued for the DELETE.
  testsupport::FaultProxy proxy(
      server.port(), {{"notifications/initialized", testsupport::Fault::closeAfterAnswer}});
  const Outcome traced = runAbout(proxy.url(), true);
  EXPECT_EQ(traced.code, 1);
  const std::vector<std::string> lines = linesOf(traced.err);
  // Searches by method instead of by position, so the test does not depend on how many other lines
  // the trace holds.
  const auto call = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" rpc=tools/call ") != std::string::npos;
  });
  ASSERT_NE(call, lines.end()) << traced.err;
  // The dash in place of a status means that no answer to the call was received.
  EXPECT_THAT(*call, testing::HasSubstr(" status=- "));
  EXPECT_THAT(*call, testing::HasSubstr(" connection=reused "));
}

}  // namespace
}  // namespace brindlecove
