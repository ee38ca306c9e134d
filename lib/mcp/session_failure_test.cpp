// How connecting and calling fail, and what a failure leaves of the session: closed,
// broken for later calls, or still usable.
#include "lib/mcp/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mcp/session_test_util.h"

namespace mcp {
namespace {

using namespace session_testing;

TEST(SessionTest, ConnectFailuresCloseWhatTheyOpened) {
  // The scripted replies are matched to the requests in order, so a case that expects a DELETE
  // also scripts a 200 for it at the end.
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string error;
    std::vector<std::string> exchange;
  };
  // These are the four ways a failed connect can look from the service's side. The DELETE appears
  // only when an id was taken from an answer and no 404 followed.
  const std::vector<std::string> initialize = {"initialize"};
  const std::vector<std::string> initializeAndDelete = {"initialize", "DELETE"};
  const std::vector<std::string> initialized = {"initialize", "notifications/initialized"};
  const std::vector<std::string> initializedAndDelete = {"initialize", "notifications/initialized",
                                                         "DELETE"};
  std::vector<Case> cases;
  // The id is taken before the version is judged, so a session the client can't use is still
  // deleted. The next case is the same answer without an id, which leaves nothing to delete.
  cases.push_back({"unsupported version with a session id",
                   {json(initializeAnswer("2026-06-30"), "s1"), status(200)},
                   R"(unsupported protocol version: "2026-06-30")",
                   initializeAndDelete});
  cases.push_back({"unsupported version without a session id",
                   {json(initializeAnswer("2026-06-30"))},
                   R"(unsupported protocol version: "2026-06-30")",
                   initialize});
  // A missing version is treated like an empty one and refused as unsupported.
  cases.push_back({"no version at all",
                   {json(answerJson(1, "{}"))},
                   R"(unsupported protocol version: "")",
                   initialize});
  // The status is judged before the id is taken: the reply offers s1, yet the error shows an empty
  // session ID and no DELETE goes out.
  cases.push_back(
      {"404, whose session id is not taken",
       {status(404, "s1")},
       R"(calling "initialize": sending "initialize": failed to connect (session ID: ): session not found)",
       initialize});
  cases.push_back({"403",
                   {status(403)},
                   R"(calling "initialize": sending "initialize": Forbidden)",
                   initialize});
  // The answer arrived and was understood, so the error carries only the "calling" prefix and the
  // service's message. Its header still counts, which is why s1 is deleted.
  cases.push_back(
      {"JSON-RPC error",
       {json(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"no"}})", "s1"),
        status(200)},
       R"(calling "initialize": no)",
       initializeAndDelete});
  cases.push_back({"result of the wrong kind",
                   {json(answerJson(1, "[]"))},
                   R"(calling "initialize": initialize result is not an object)",
                   initialize});
  cases.push_back(
      {"delivery failure",
       {failedSend(base::Error("Couldn't connect to server"))},
       R"(calling "initialize": sending "initialize": rejected by transport: Couldn't connect to server)",
       initialize});
  // An error of kind invalidUrl keeps its bare text after "calling", without the "sending" and
  // "rejected by transport" that the delivery failure above receives.
  cases.push_back({"invalid URL",
                   {failedSend(base::Error("no URL scheme", base::ErrorKind::invalidUrl))},
                   R"(calling "initialize": no URL scheme)",
                   initialize});
  // During initialize the deadline comes out without prefixes. During notifications/initialized,
  // further down, the same error keeps both of them.
  cases.push_back(
      {"deadline", {failedSend(deadlineError())}, "context deadline exceeded", initialize});
  // Here the id was already taken, so the error names s1. No DELETE follows, since the 404 says
  // that the session no longer exists.
  cases.push_back(
      {"initialized answered 404",
       {json(initializeAnswer("2025-11-25"), "s1"), status(404)},
       R"(sending "notifications/initialized": failed to connect (session ID: s1): session not found)",
       initialized});
  cases.push_back({"initialized answered 401",
                   {json(initializeAnswer("2025-11-25"), "s1"), status(401), status(200)},
                   R"(sending "notifications/initialized": Unauthorized)",
                   initializedAndDelete});
  // Compare the 401 above: "rejected by transport" stands in front only for the 503. On a tool
  // call this form goes with a status that leaves the session usable, but connecting fails for
  // either.
  cases.push_back(
      {"initialized answered 503",
       {json(initializeAnswer("2025-11-25"), "s1"), status(503), status(200)},
       R"(rejected by transport: sending "notifications/initialized": Service Unavailable)",
       initializedAndDelete});
  cases.push_back(
      {"initialized cut off by the deadline",
       {json(initializeAnswer("2025-11-25"), "s1"), failedSend(deadlineError()), status(200)},
       R"(sending "notifications/initialized": rejected by transport: context deadline exceeded)",
       initializedAndDelete});
  // The first id stays in force: s2 is refused, and the DELETE is sent for s1.
  cases.push_back({"initialized answered with another session id",
                   {json(initializeAnswer("2025-11-25"), "s1"), status(202, "s2"), status(200)},
                   R"(mismatching session IDs "s1" and "s2")",
                   initializedAndDelete});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(std::move(c.replies));
    auto session = Session::connect(service.options());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), c.error);
    EXPECT_EQ(service.exchange(), c.exchange);
    // A 404 before the session had an id says that nothing answers at the endpoint; one
    // after it, that the session is gone.
    EXPECT_EQ(session.error().is(base::ErrorKind::notFound),
              c.name == "404, whose session id is not taken");
    if (c.exchange.back() == "DELETE") {
      // Only a connect that got as far as notifications/initialized had a version accepted.
      HeaderList expected = {{"Mcp-Session-Id", "s1"}};
      // Three requests ending in a DELETE mean that the version was accepted, so its header is
      // expected ahead of the id. With two, initialize itself failed and only the id is sent.
      if (c.exchange.size() == 3) expected.insert(expected.begin(), kSessionHeaders.front());
      EXPECT_EQ(listOf(service.transport.requests().back().headers), expected);
    }
  }
}

TEST(SessionTest, CallFailures) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // to tools/call, and to what follows it
    std::string error;
    // False only for the 404, after which there is nothing left to delete.
    bool deleted = true;
  };
  // The text already in the reply is delivered first; the error comes when the session reads on.
  auto withReadError = [](Reply reply, std::string message) {
    reply.readError = base::Error(std::move(message));
    return reply;
  };
  // Taken from the parser itself, so the case below checks how the session wraps the error and not
  // how the parser words it.
  const std::string syntaxError = json::parse("{").error().message();
  const std::string answer = answerJson(2, "{}");

  // The last cases turn on whether the stream carried an event id. Without one, its end or break
  // gives "request terminated without response"; with one, it is reported as a failed reconnect
  // after 0 attempts, as streams are never resumed. An unfinished last line "id: 5" is enough to
  // count. In the "event: ping" case the data is a valid answer to request 2, but an event of that
  // type is not read as a message, so the call stays unanswered.
  std::vector<Case> cases = {
      {"503", {status(503)}, R"(rejected by transport: sending "tools/call": Service Unavailable)"},
      {"401", {status(401)}, R"(sending "tools/call": Unauthorized)"},
      {"404",
       {status(404)},
       R"(sending "tools/call": failed to connect (session ID: s1): session not found)",
       false},
      {"a status without reason phrase", {status(599)}, R"(sending "tools/call": )"},
      {"another session id", {json(answer, "s2")}, R"(mismatching session IDs "s1" and "s2")"},
      {"HTML",
       {typed("text/html", {"<p>hi</p>"})},
       R"(sending "tools/call": unsupported content type "text/html")"},
      {"no content type",
       {typed("", {answer})},
       R"(sending "tools/call": unsupported content type "")"},
      {"unreadable content type",
       {typed("json", {answer})},
       R"(sending "tools/call": unsupported content type "")"},
      {"body cut off",
       {withReadError(typed("application/json", {R"({"jsonrpc")"}), "connection reset")},
       R"(sending "tools/call": failed to read body: connection reset)"},
      {"no JSON",
       {json("{")},
       R"(sending "tools/call": failed to decode response: unmarshaling jsonrpc message: )" +
           syntaxError},
      {"wrong version tag",
       {json(R"({"jsonrpc":"1.0","id":2,"result":{}})")},
       R"(sending "tools/call": failed to decode response: invalid message version tag "1.0"; expected "2.0")"},
      {"id of the wrong kind",
       {json(R"({"jsonrpc":"2.0","id":true,"result":{}})")},
       R"(sending "tools/call": failed to decode response: parse error: id is neither a number nor a string)"},
      {"answer without id",
       {json(R"({"jsonrpc":"2.0","result":{}})")},
       R"(sending "tools/call": failed to decode response: invalid request)"},
      {"JSON-RPC error",
       {json(
           R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"tool exploded","data":1}})")},
       "tool exploded"},
      {"stream line without colon",
       {stream({"data: {}\n", "garbage\r\n"})},
       R"(sending "tools/call": malformed event: malformed line in SSE stream: "garbage")"},
      {"stream event that is no message",
       {stream({"data: [1]\n\n"})},
       R"(sending "tools/call": failed to decode event: unmarshaling jsonrpc message: not a JSON object)"},
      {"stream ends without an event id",
       {stream({"event: ping\ndata: " + answer + "\n\n"})},
       "request terminated without response"},
      {"stream breaks without an event id",
       {withReadError(stream({": hi\n"}), "connection reset")},
       "request terminated without response"},
      {"stream ends after an event id",
       {stream({"id: 5\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"})},
       R"(sending "tools/call": failed to reconnect (session ID: s1): connection aborted after 0 attempts)"},
      {"stream ends in an event with only an id",
       {stream({"id: 5"})},
       R"(sending "tools/call": failed to reconnect (session ID: s1): connection aborted after 0 attempts)"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Reply> replies = concat(connectReplies(), std::move(c.replies));
    // Must come last, because closing sends the DELETE after everything the call itself caused.
    if (c.deleted) replies.push_back(status(200));
    Service service(std::move(replies));
    auto session = service.connect();
    ASSERT_TRUE(session);
    auto result = session->callTool("checklist", {});
    EXPECT_EQ(errorOf(result), R"(calling "tools/call": )" + c.error);
    session->close();
    // No notifications/cancelled is expected in these cases: it belongs to calls given up at the
    // deadline or by an interruption, and here the call failed by itself.
    std::vector<std::string> expected = {"initialize", "notifications/initialized", "tools/call"};
    if (c.deleted) expected.push_back("DELETE");
    EXPECT_EQ(service.exchange(), expected);
  }
}

// The 401 breaks the session for good. The second call returns the stored error word for word and
// sends nothing, which the single tools/call in the exchange proves. Closing still sends the
// DELETE, since a broken session keeps its id.
TEST(SessionTest, AFailedSessionRefusesLaterCallsWithTheFirstFailure) {
  Service service(concat(connectReplies(), {status(401), status(200)}));
  auto session = service.connect();
  ASSERT_TRUE(session);
  const std::string failure = R"(calling "tools/call": sending "tools/call": Unauthorized)";
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), failure);
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), failure);
  session->close();
  EXPECT_EQ(service.exchange(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                          "tools/call", "DELETE"}));
}

TEST(SessionTest, ATransientStatusLeavesTheSessionUsable) {
  // The answer carries id 3 because the refused call used up id 2; ids are not reused after a
  // failure. The last 200 is for the DELETE that the session's destructor sends, as the test does
  // not close it. The session is declared after the service and so is destroyed while the service
  // still exists.
  Service service(concat(connectReplies(), {status(429), json(answerJson(3, "{}")), status(200)}));
  auto session = service.connect();
  ASSERT_TRUE(session);
  EXPECT_EQ(
      errorOf(session->callTool("checklist", {})),
      R"(calling "tools/call": rejected by transport: sending "tools/call": Too Many Requests)");
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), "no error, result {}");
}

TEST(SessionTest, AnAnswerThatBreaksTheSessionFailsTheWaitingCall) {
  // The stream asks for the roots first and only then answers the call. The session replies to
  // roots/list with a POST of its own, and the 403 is the status of that POST. It breaks the
  // session, so the call fails although its valid answer is next in the stream.
  Service service(
      concat(connectReplies(),
             {stream({"data: {\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"roots/list\"}\n\n",
                      "data: " + answerJson(2, "{}") + "\n\n"}),
              status(403), status(200)}));
  auto session = service.connect();
  ASSERT_TRUE(session);
  // The error names the service's request that was being answered, inside the prefix of the call
  // that was waiting.
  EXPECT_EQ(errorOf(session->callTool("checklist", {})),
            R"(calling "tools/call": sending "roots/list": Forbidden)");
  session->close();
  EXPECT_EQ(service.exchange(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                          "tools/call", "answer", "DELETE"}));
}

// The DELETE fails to be delivered, and nothing of that shows: its outcome is disregarded and it
// is not tried again by the second close or by the destructor.
TEST(SessionTest, ClosesOnceAndSendsNothingAfterwards) {
  Service service(
      concat(connectReplies(), {failedSend(base::Error("Connection refused"))}));  // the DELETE
  auto session = service.connect();
  ASSERT_TRUE(session);
  session->close();
  session->close();
  // The refusal has no "calling" prefix, as nothing was attempted.
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), "session is closed");
  // Runs the destructor before the exchange is compared, so a second DELETE from it would be seen.
  session.reset();
  EXPECT_EQ(service.exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "DELETE"}));
}

}  // namespace
}  // namespace mcp
