/*
 * These tests drive Client through a real transport against FakeServer instances and check what
 * the next hop receives when an answer is a redirect. Each test sets up the server's answers
 * first, then sends one request, and afterwards reads what the server recorded. Where the split
 * into single exchanges matters, a RecordingTransport sits between Client and the real transport
 * and keeps a copy of each request. Besides method, target and body, the tests cover credentials
 * at a change of origin, the error kind after a failed hop, the redirect limit and a redirect with
 * no target.
 */
#include "lib/http/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/transport_test_helpers.h"
#include "tests/support/fake_server.h"

namespace http {
namespace {

using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Responder;

// Hands requests on and remembers each, as the bearer transport sees them.
class RecordingTransport : public Transport {
 public:
  // Keeps only a reference, so the wrapped transport must outlive the recorder.
  explicit RecordingTransport(Transport& next) : next_(next) {}
  base::Result<Response> roundTrip(const Request& request) override {
    // Recorded before it is handed on, so a request whose round trip fails is seen too.
    seen.push_back(request);
    return next_.roundTrip(request);
  }
  std::vector<Request> seen;

 private:
  Transport& next_;
};

TEST(Client, FollowsRedirects) {
  struct Case {
    int status;
    std::string location;
    std::string wantMethod;
    std::string wantTarget;
    bool keepsBody;
  };
  // 301, 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat it
  // unchanged. The last two rows resolve relative locations against /dir/start: "sibling?q=1"
  // replaces the last segment, and "../up" climbs out of /dir to give /up.
  const std::vector<Case> cases = {
      {301, "/moved", "GET", "/moved", false},
      {302, "/found", "GET", "/found", false},
      {303, "/other", "GET", "/other", false},
      {307, "/temporary", "POST", "/temporary", true},
      {308, "/permanent", "POST", "/permanent", true},
      {303, "sibling?q=1", "GET", "/dir/sibling?q=1", false},
      {307, "../up", "POST", "/up", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    FakeServer server;
    // The redirect has a body of its own, which must not show up in the final answer.
    answer(server, c.status, "redirect body", {{"Location", c.location}});
    answer(server, 200, "arrived");
    auto transport = makeTransport();
    RecordingTransport recorder(*transport);
    Request request = makeRequest("POST", server.url() + "/dir/start", R"({"x":1})");
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Mcp-Session-Id", "s1");
    request.originBoundHeaders = {"Mcp-Session-Id"};  // the same origin still sees it
    auto response = Client(recorder).send(request);
    ASSERT_EQ(bodyOf(response), "arrived");

    // Stops the test here if the second request is absent, since the next line indexes it.
    ASSERT_EQ(server.requests().size(), 2u);
    const RecordedRequest hop = server.requests()[1];
    EXPECT_EQ(hop.method, c.wantMethod);
    EXPECT_EQ(hop.target, c.wantTarget);
    EXPECT_EQ(hop.body, c.keepsBody ? R"({"x":1})" : "");
    // The headers that describe the body have to go when the body goes.
    EXPECT_EQ(headerOf(hop, "Content-Type").has_value(), c.keepsBody);
    EXPECT_EQ(headerOf(hop, "Content-Length").has_value(), c.keepsBody);
    EXPECT_EQ(headerOf(hop, "Mcp-Session-Id"), "s1");
    // One round trip per hop shows that Client follows the redirect itself and the transport does
    // not.
    EXPECT_EQ(recorder.seen.size(), 2u);
  }
}

TEST(Client, FollowsToAnotherOriginWithoutTheCallersCredentials) {
  FakeServer elsewhere;
  answer(elsewhere, 200, "elsewhere");
  FakeServer server;
  // A second server gives the redirect a different origin from the first.
  answer(server, 302, "", {{"Location", elsewhere.url() + "/landing"}});
  auto transport = makeTransport();
  RecordingTransport recorder(*transport);
  Request request = makeRequest("GET", server.url() + "/start");
  request.headers.add("Authorization", "Bearer secret");
  request.headers.add("Mcp-Session-Id", "s1");
  request.headers.add("X-Other", "kept");
  // Spelled in lower case, unlike the header added above, so the names must be matched without
  // regard to case. Authorization is not listed and still has to be dropped; X-Other is not listed
  // and has to pass.
  request.originBoundHeaders = {"mcp-session-id"};
  auto response = Client(recorder).send(request);
  EXPECT_EQ(bodyOf(response), "elsewhere");

  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[1].url, elsewhere.url() + "/landing");
  const RecordedRequest hop = elsewhere.requests().at(0);
  EXPECT_EQ(headerOf(hop, "Authorization"), std::nullopt);
  EXPECT_EQ(headerOf(hop, "Mcp-Session-Id"), std::nullopt);
  EXPECT_EQ(headerOf(hop, "X-Other"), "kept");
}

// The first copy left and was answered with the redirect, so a next hop that cannot be
// delivered does not make the request one that never left.
TEST(Client, AHopThatFailsAfterARedirectIsNoRequestThatNeverLeft) {
  // Holds its port for the whole test, so the redirect's target keeps refusing connections.
  ClosedPort closed;
  FakeServer server;
  answer(server, 307, "", {{"Location", "http://127.0.0.1:" + std::to_string(closed.port())}});
  auto transport = makeTransport();
  auto response = Client(*transport).send(makeRequest("POST", server.url(), "{}"));
  ASSERT_FALSE(response);
  // The message describes the second hop's failure, while the kind below accounts for the whole
  // exchange.
  EXPECT_THAT(response.error().message(), testing::HasSubstr("refused the connection"));
  EXPECT_FALSE(response.error().is(base::ErrorKind::notSent));
  EXPECT_EQ(response.error().kind(), base::ErrorKind::noAnswer);
}

TEST(Client, StopsAfterTenRedirects) {
  FakeServer server;
  // The fallback answers every request alike, so the chain ends only when Client gives up.
  server.setFallback([](const RecordedRequest&, Responder& r) {
    r.respond(302, {{"Location", "/again"}}, "");
  });
  auto transport = makeTransport();
  auto response = Client(*transport).send(makeRequest("GET", server.url()));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "stopped after 10 redirects");
  // The first request plus ten followed redirects make 11; the eleventh answer is one more 302 and
  // becomes the error.
  EXPECT_EQ(server.requests().size(), 11u);
  // All hops go to the same origin, so they are expected to share one connection.
  EXPECT_EQ(server.connectionCount(), 1);
}

// Without a Location there is nowhere to go, so the 303 is a success for the caller, with its
// status and body still readable.
TEST(Client, ReturnsARedirectWithoutLocationAsItIs) {
  FakeServer server;
  answer(server, 303, "see nothing");
  auto transport = makeTransport();
  auto response = Client(*transport).send(makeRequest("POST", server.url(), "{}"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 303);
  EXPECT_EQ(bodyOf(response), "see nothing");
}

}  // namespace
}  // namespace http
