/*
 * Exercises an MCP client session against scripted HTTP replies and checks which requests it
 * sends, in what order and with which headers, and what error a caller gets on failure. A test
 * hands a list of replies to a Service, connects, calls a tool, closes and then reads back the
 * recorded requests. Replies are used up in request order, so the list for a working session
 * starts with the answers to initialize and notifications/initialized and ends with the one to the
 * DELETE. Request ids are part of the script: initialize has id 1 and the first tool call id 2.
 * The Service must outlive its session, because destroying a session can still send the DELETE.
 */
#include "lib/mcp/session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "lib/http/testing/scripted_transport.h"
#include "lib/mcp/jsonrpc.h"

namespace mcp {
namespace {

using http::testing::Reply;
using HeaderList = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

constexpr char kEndpoint[] = "http://service.test/mcp";

// The result is pasted in as raw JSON, so a string result needs its own quotes. For example,
// answerJson(2, "{}") gives {"jsonrpc":"2.0","id":2,"result":{}}. The id has to match the request
// being answered, or the session goes on waiting for its answer.
std::string answerJson(int id, std::string_view result) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + std::string(result) +
         "}";
}

// The id is fixed at 1 because initialize is the first request of a session. The version is put
// between quotes without escaping, so it must be plain text.
std::string initializeAnswer(std::string_view version) {
  return answerJson(
      1, R"({"protocolVersion":")" + std::string(version) +
             R"(","capabilities":{"tools":{}},"serverInfo":{"name":"s","version":"1"}})");
}

// An empty content type leaves the header out altogether, which is how the case of a missing
// Content-Type is made. The chunks stay separate so that a test can place a chunk boundary in the
// middle of a line.
Reply typed(std::string_view contentType, std::vector<std::string> chunks) {
  Reply reply;
  if (!contentType.empty()) reply.headers.push_back({"Content-Type", std::string(contentType)});
  reply.chunks = std::move(chunks);
  return reply;
}

// An empty session id means no Mcp-Session-Id header, not a header with an empty value.
Reply json(std::string body, std::string sessionId = "") {
  Reply reply = typed("application/json", {std::move(body)});
  if (!sessionId.empty()) reply.headers.push_back({"Mcp-Session-Id", std::move(sessionId)});
  return reply;
}

Reply stream(std::vector<std::string> chunks) {
  return typed("text/event-stream", std::move(chunks));
}

// A reply with neither body nor content type, as used for accepted notifications, for refusals and
// for the DELETE.
Reply status(int code, std::string sessionId = "") {
  Reply reply;
  reply.status = code;
  if (!sessionId.empty()) reply.headers.push_back({"Mcp-Session-Id", std::move(sessionId)});
  return reply;
}

// The kind matters as much as the text: the session reacts to it with a cancellation notice during
// a tool call, and repeats the text as the reason in that notice.
base::Error deadlineError() {
  return base::Error("context deadline exceeded", base::ErrorKind::deadline);
}

base::Error interruptedError() { return base::Error("interrupted", base::ErrorKind::interrupted); }

// Stands for a request that got no HTTP response, as opposed to one whose body breaks off, which
// is scripted through readError.
Reply failedSend(base::Error error) {
  Reply reply;
  reply.sendError = std::move(error);
  return reply;
}

// What the service sees of a connect that succeeds, with the session id "s1".
std::vector<Reply> connectReplies(std::string_view version = "2025-11-25") {
  // The session id comes only with the first reply. The 202 carries none, which the session
  // accepts; a different id there would end the connect.
  return {json(initializeAnswer(version), "s1"), status(202)};
}

// Takes both lists by value and moves the replies of the second behind those of the first, so the
// order of the script is kept.
std::vector<Reply> concat(std::vector<Reply> first, std::vector<Reply> second) {
  for (Reply& reply : second) first.push_back(std::move(reply));
  return first;
}

// Comparing the resulting vectors checks names, values, order and repeated fields at once, so an
// extra header or a changed order fails a test.
HeaderList listOf(const http::Headers& headers) {
  HeaderList list;
  for (const auto& field : headers.fields()) list.emplace_back(field.name, field.value);
  return list;
}

// A scripted service for one session; on destruction it checks that every reply was
// asked for and every body it handed out was closed.
struct Service {
  // The order given here is the order in which requests are answered, so one unexpected request
  // shifts the replies for those after it.
  explicit Service(std::vector<Reply> replies) {
    for (Reply& reply : replies) transport.script(std::move(reply));
  }
  // Runs after the session is gone when the session is declared later in the same scope, since
  // locals are destroyed in reverse order. Several tests rely on this: the DELETE sent by the
  // session's destructor still takes the last scripted reply before the leftovers are counted.
  ~Service() {
    EXPECT_EQ(transport.unusedReplies(), 0u) << "replies that no request asked for";
    EXPECT_TRUE(transport.allBodiesClosed()) << "a response body was left open";
  }

  // The default deadline is computed anew at every call, so it counts from the connect and not
  // from the start of the test. The options point to this object's client, so they must not be
  // used after the Service is gone.
  SessionOptions options(http::Deadline deadline = http::Clock::now() + 10s,
                         const os::CancelSource* interruption = nullptr) {
    return SessionOptions{.endpoint = kEndpoint,
                          .client = {"brindlecove-cli", "bb70a74b"},
                          .http = &client,
                          .deadline = deadline,
                          .interruption = interruption};
  }

  // For tests in which connecting has to work. A failure is recorded but does not stop the test,
  // and null is returned, so callers assert the pointer before using it. Tests that expect a
  // failure call Session::connect themselves.
  std::unique_ptr<Session> connect(http::Deadline deadline = http::Clock::now() + 10s,
                                   const os::CancelSource* interruption = nullptr) {
    auto session = Session::connect(options(deadline, interruption));
    EXPECT_TRUE(session) << session.error().message();
    return session ? std::move(*session) : nullptr;
  }

  // Each request in short: "DELETE", the method of a POSTed message, or "answer".
  std::vector<std::string> exchange() const {
    std::vector<std::string> names;
    for (const http::Request& request : transport.requests()) {
      auto message = jsonrpc::readMessage(request.body);
      // The HTTP method is looked at before the parse result, because a DELETE has an empty body
      // that is no message and would otherwise count as an unreadable POST.
      if (request.method != "POST") {
        names.push_back(request.method);
      } else if (!message) {
        names.push_back("unreadable POST");
      } else {
        // A JSON-RPC response has no method, so an empty one marks the session's answer to a
        // request from the service.
        names.push_back(message->method.empty() ? "answer" : message->method);
      }
    }
    return names;
  }

  // Uses at(), so an index past the recorded requests throws and fails the test instead of reading
  // beyond the list.
  const http::Request& request(std::size_t index) const { return transport.requests().at(index); }

  // Must stay declared before client, whose initializer uses it; members are constructed in
  // declaration order.
  http::testing::ScriptedTransport transport;
  http::Client client{transport};
};

// Turns success and failure into one string, so a single comparison covers both and a failed check
// shows what came back. A result of {} reads "no error, result {}".
std::string errorOf(const base::Result<json::Value>& result) {
  return result ? "no error, result " + json::write(*result) : result.error().message();
}

// The complete headers of initialize, which is sent before a protocol version or a session id is
// known.
const HeaderList kPostHeaders = {{"Content-Type", "application/json"},
                                 {"Accept", "application/json, text/event-stream"}};
// The version stands first, and ConnectFailuresCloseWhatTheyOpened takes it from the front. A
// DELETE in an established session carries just these two, as it has no body to describe.
const HeaderList kSessionHeaders = {{"Mcp-Protocol-Version", "2025-11-25"},
                                    {"Mcp-Session-Id", "s1"}};

// The order, content headers first and session headers after them, is part of what the tests
// compare.
HeaderList postInSession() {
  HeaderList list = kPostHeaders;
  list.insert(list.end(), kSessionHeaders.begin(), kSessionHeaders.end());
  return list;
}

// Pins down the wire format byte by byte, so a change in key order, escaping or header order shows
// up here.
TEST(SessionTest, SendsTheExactRequestsOfASession) {
  Service service(
      concat(connectReplies(), {json(answerJson(2, R"({"content":[]})")), status(200)}));
  {
    // The session lives in an inner scope so that its DELETE is already recorded when the requests
    // are compared below.
    auto session = service.connect();
    ASSERT_TRUE(session);
    // The keys are given out of order on purpose of the check: the expected body has "action"
    // before "start" and "y" before "z", at both levels. The text "<a&b>" has to arrive without
    // HTML-style escapes.
    json::Object arguments{{"start", "<a&b>"}, {"action", json::Object{{"z", 1}, {"y", 2}}}};
    auto result = session->callTool("reporting", arguments);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(json::write(*result), R"({"content":[]})");
  }  // the destructor closes

  struct Expected {
    std::string method;
    HeaderList headers;
    std::string body;
  };
  // The notification has no id and uses none up, so the tool call after initialize gets id 2. Only
  // initialize goes out without the session headers.
  const std::vector<Expected> expected = {
      {"POST", kPostHeaders,
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"brindlecove-cli","version":"bb70a74b"},"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":true}}}})"},
      {"POST", postInSession(),
       R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"},
      {"POST", postInSession(),
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"reporting","arguments":{"action":{"y":2,"z":1},"start":"<a&b>"}}})"},
      {"DELETE", kSessionHeaders, ""},
  };
  // An assertion rather than an expectation, because the loop below indexes both lists with the
  // same counter.
  ASSERT_EQ(service.transport.requests().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const http::Request& request = service.request(i);
    EXPECT_EQ(request.method, expected[i].method);
    EXPECT_EQ(request.url, kEndpoint);
    EXPECT_EQ(listOf(request.headers), expected[i].headers);
    EXPECT_EQ(request.body, expected[i].body);
  }
}

TEST(SessionTest, LaterRequestsCarryTheOlderVersionTheServiceChose) {
  // notifications/initialized answered with 200 and a body is as good as 202.
  Service service({json(initializeAnswer("2025-06-18"), "s1"), json("{}"),
                   json(answerJson(2, "{}")), status(204)});
  auto session = service.connect();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->callTool("checklist", {}));
  session->close();

  ASSERT_EQ(service.exchange(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                          "tools/call", "DELETE"}));
  // The first request cannot name a version in its headers, since the service has not chosen one
  // yet; the offer is in the body.
  EXPECT_EQ(service.request(0).headers.get("Mcp-Protocol-Version"), nullptr);
  for (std::size_t i = 1; i < 4; ++i) {
    const std::string* version = service.request(i).headers.get("Mcp-Protocol-Version");
    // Stops the test on a missing header, as the pointer is dereferenced next.
    ASSERT_NE(version, nullptr) << i;
    EXPECT_EQ(*version, "2025-06-18");
  }
  // Empty arguments are sent as an empty object and not left out.
  EXPECT_EQ(
      service.request(2).body,
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"checklist","arguments":{}}})");
}

// Without an id there is nothing to delete, so close() sends no request. The script has three
// replies and none for a DELETE.
TEST(SessionTest, WithoutSessionIdNoRequestCarriesOneAndNothingIsDeleted) {
  Service service({json(initializeAnswer("2025-11-25")), status(202), json(answerJson(2, "{}"))});
  auto session = service.connect();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->callTool("checklist", {}));
  session->close();
  EXPECT_EQ(service.exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call"}));
  for (const http::Request& request : service.transport.requests()) {
    EXPECT_EQ(request.headers.get("Mcp-Session-Id"), nullptr);
  }
}

// The DELETE is expected when the service handed out a session id that was accepted and did not
// answer 404 afterwards. A 404 already says that the session is unknown, so nothing is left to
// close. In each case the connect reports the original failure, not the outcome of the DELETE.
TEST(SessionTest, ConnectFailuresCloseWhatTheyOpened) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string error;
    std::vector<std::string> exchange;
  };
  const std::vector<std::string> initialize = {"initialize"};
  const std::vector<std::string> initializeAndDelete = {"initialize", "DELETE"};
  const std::vector<std::string> initialized = {"initialize", "notifications/initialized"};
  const std::vector<std::string> initializedAndDelete = {"initialize", "notifications/initialized",
                                                         "DELETE"};
  std::vector<Case> cases;
  // The session id is taken from the HTTP headers even though the version in the body is then
  // rejected, so the service's session still has to be closed.
  cases.push_back({"unsupported version with a session id",
                   {json(initializeAnswer("2026-06-30"), "s1"), status(200)},
                   R"(unsupported protocol version: "2026-06-30")",
                   initializeAndDelete});
  cases.push_back({"unsupported version without a session id",
                   {json(initializeAnswer("2026-06-30"))},
                   R"(unsupported protocol version: "2026-06-30")",
                   initialize});
  cases.push_back({"no version at all",
                   {json(answerJson(1, "{}"))},
                   R"(unsupported protocol version: "")",
                   initialize});
  // The empty place after "session ID:" shows that the id sent along with the 404 was not adopted.
  cases.push_back(
      {"404, whose session id is not taken",
       {status(404, "s1")},
       R"(calling "initialize": sending "initialize": failed to connect (session ID: ): session not found)",
       initialize});
  cases.push_back({"403",
                   {status(403)},
                   R"(calling "initialize": sending "initialize": Forbidden)",
                   initialize});
  // The HTTP exchange itself succeeded, so the id in its headers counts although the JSON-RPC
  // message is an error.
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
  // A plain delivery error is wrapped in "sending" and "rejected by transport". The next two cases
  // show that the error kind changes this: an invalid URL keeps only the "calling" prefix, and a
  // deadline during initialize comes through bare.
  cases.push_back(
      {"delivery failure",
       {failedSend(base::Error("Couldn't connect to server"))},
       R"(calling "initialize": sending "initialize": rejected by transport: Couldn't connect to server)",
       initialize});
  cases.push_back({"invalid URL",
                   {failedSend(base::Error("no URL scheme", base::ErrorKind::invalidUrl))},
                   R"(calling "initialize": no URL scheme)",
                   initialize});
  cases.push_back(
      {"deadline", {failedSend(deadlineError())}, "context deadline exceeded", initialize});
  cases.push_back(
      {"initialized answered 404",
       {json(initializeAnswer("2025-11-25"), "s1"), status(404)},
       R"(sending "notifications/initialized": failed to connect (session ID: s1): session not found)",
       initialized});
  // Unlike a 404, a 401 does not say that the session is gone, so the DELETE follows.
  cases.push_back({"initialized answered 401",
                   {json(initializeAnswer("2025-11-25"), "s1"), status(401), status(200)},
                   R"(sending "notifications/initialized": Unauthorized)",
                   initializedAndDelete});
  // For 503 the words "rejected by transport" come before "sending", whereas a 401 has no such
  // words and a failed delivery has them after "sending".
  cases.push_back(
      {"initialized answered 503",
       {json(initializeAnswer("2025-11-25"), "s1"), status(503), status(200)},
       R"(rejected by transport: sending "notifications/initialized": Service Unavailable)",
       initializedAndDelete});
  // The deadline text keeps its prefixes here, in contrast to a deadline during initialize, and
  // the DELETE is still attempted after the deadline error.
  cases.push_back(
      {"initialized cut off by the deadline",
       {json(initializeAnswer("2025-11-25"), "s1"), failedSend(deadlineError()), status(200)},
       R"(sending "notifications/initialized": rejected by transport: context deadline exceeded)",
       initializedAndDelete});
  // The first id stays in force: the DELETE checked below names "s1", not "s2".
  cases.push_back({"initialized answered with another session id",
                   {json(initializeAnswer("2025-11-25"), "s1"), status(202, "s2"), status(200)},
                   R"(mismatching session IDs "s1" and "s2")",
                   initializedAndDelete});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(std::move(c.replies));
    // Calls Session::connect directly, because Service::connect would record the expected failure
    // as a test failure.
    auto session = Session::connect(service.options());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), c.error);
    EXPECT_EQ(service.exchange(), c.exchange);
    if (c.exchange.back() == "DELETE") {
      // Only a connect that got as far as notifications/initialized had a version accepted.
      HeaderList expected = {{"Mcp-Session-Id", "s1"}};
      // Three requests mean that notifications/initialized was sent, so the version header comes
      // first in the DELETE. With two, initialize and DELETE, the session id is the only header.
      if (c.exchange.size() == 3) expected.insert(expected.begin(), kSessionHeaders.front());
      EXPECT_EQ(listOf(service.transport.requests().back().headers), expected);
    }
  }
}

// Each case opens a fresh session, lets one tool call fail and checks the error text and whether a
// DELETE follows. The 404 is the one case without a DELETE.
TEST(SessionTest, CallFailures) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // to tools/call, and to what follows it
    // Given without the leading "calling "tools/call": ", which the check in the loop adds.
    std::string error;
    bool deleted = true;
  };
  // The chunks are still delivered before the error is reported, so the session sees a partial
  // body first.
  auto withReadError = [](Reply reply, std::string message) {
    reply.readError = base::Error(std::move(message));
    return reply;
  };
  // Taken from the parser itself, with the same input as the "no JSON" case, so the test does not
  // depend on the parser's wording.
  const std::string syntaxError = json::parse("{").error().message();
  const std::string answer = answerJson(2, "{}");

  // Content types that are missing or have no slash, such as "json", are both reported as "". For
  // streams the event id decides the error: without one, an early end is "request terminated
  // without response", and with one it is a failed reconnect after 0 attempts. The id counts even
  // in "id: 5" with no line end. An answer inside an event named "ping" is not taken as the
  // answer, so that stream also ends without a response.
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
    // The flag drives both sides: here it scripts the reply to the DELETE, and below it adds the
    // DELETE to the expected exchange.
    if (c.deleted) replies.push_back(status(200));
    Service service(std::move(replies));
    auto session = service.connect();
    ASSERT_TRUE(session);
    auto result = session->callTool("checklist", {});
    EXPECT_EQ(errorOf(result), R"(calling "tools/call": )" + c.error);
    session->close();
    std::vector<std::string> expected = {"initialize", "notifications/initialized", "tools/call"};
    if (c.deleted) expected.push_back("DELETE");
    EXPECT_EQ(service.exchange(), expected);
  }
}

TEST(SessionTest, ReadsAnswersInEveryAcceptedForm) {
  struct Case {
    std::string name;
    Reply reply;
  };
  const std::string answer = answerJson(2, R"({"ok":true})");
  // Carries the same id as the real answer, so only the event name "ping" can keep it from being
  // taken; if it were, the result would be "decoy".
  const std::string decoy = R"({"jsonrpc":"2.0","id":2,"result":"decoy"})";
  // Two data lines of one event are joined with a newline, which falls after a comma and is plain
  // whitespace to JSON. In the CRLF case the first chunk ends in "da", and the second goes on with
  // "ta: " and the first ten characters of the answer, {"jsonrpc", so lines must be put together
  // across chunks. In the last case, reading on would hit a line without a colon and fail the
  // call, so success shows that reading stops at the answer.
  std::vector<Case> cases = {
      {"JSON with a media type in capitals and a charset",
       typed("Application/JSON; charset=utf-8", {answer})},
      {"stream with a comment and an event of another name",
       stream({": keep-alive\n\nevent: ping\ndata: " + decoy + "\n\ndata: " + answer + "\n\n"})},
      {"stream with the data split over two lines",
       stream({"data: {\"jsonrpc\":\"2.0\",\"id\":2,\n", "data: \"result\":{\"ok\":true}}\n\n"})},
      {"stream with CRLF, an id, the name message and chunks that split lines",
       typed("text/event-stream; charset=utf-8",
             {"id: 1\r\nevent: message\r\nda", "ta: " + answer.substr(0, 10),
              answer.substr(10) + "\r\n\r\n"})},
      {"stream whose last event has no empty line", stream({"data:" + answer})},
      {"stream with a notification and an answer to another request",
       stream({"data: " + answerJson(7, "1") +
               "\n\ndata: " + R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})" +
               "\n\ndata: " + answer + "\n\n"})},
      {"stream whose rest after the answer is never read",
       stream({"data: " + answer + "\n\n", "no colon here\n"})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The final 200 answers the DELETE that the session's destructor sends at the end of each
    // pass.
    Service service(concat(connectReplies(), {std::move(c.reply), status(200)}));
    auto session = service.connect();
    ASSERT_TRUE(session);
    EXPECT_EQ(errorOf(session->callTool("checklist", {})), R"(no error, result {"ok":true})");
  }
}

TEST(SessionTest, AnswersTheServicesRequestsWhileTheCallWaits) {
  struct Exchange {
    std::string request;
    std::string answer;
  };
  // The answer repeats the id with its JSON type, the number 7 or the string "r1". Requests the
  // client does not support are answered with an error rather than ignored, and none of them ends
  // the waiting call.
  const std::vector<Exchange> exchanges = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"r1","method":"roots/list","params":{}})",
       R"({"jsonrpc":"2.0","id":"r1","result":{"roots":[]}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"sampling/createMessage","params":{}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-31001,"message":"client does not support CreateMessage"}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"elicitation/create","params":{}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"client does not support elicitation"}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"method not found"}})"},
  };
  std::string events;
  std::vector<Reply> replies = connectReplies();
  replies.push_back({});  // the stream, filled in below
  for (const Exchange& exchange : exchanges) {
    events += "data: " + exchange.request + "\n\n";
    // The session POSTs each answer as a request of its own, which needs its own reply.
    replies.push_back(status(202));
  }
  // Index 2 follows the two connect replies and belongs to tools/call. The five requests come in
  // one chunk and the call's answer in a later one, so the requests are handled first.
  replies[2] = stream({events, "data: " + answerJson(2, "{}") + "\n\n"});
  replies.push_back(status(200));

  Service service(std::move(replies));
  auto session = service.connect();
  ASSERT_TRUE(session);
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), "no error, result {}");
  session->close();

  // The four others are initialize, notifications/initialized, tools/call and the DELETE; with
  // five exchanges that makes nine requests. The answers therefore start at index 3, in the order
  // of the requests.
  ASSERT_EQ(service.transport.requests().size(), 4 + exchanges.size());
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    const http::Request& request = service.request(3 + i);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(listOf(request.headers), postInSession());
    EXPECT_EQ(request.body, exchanges[i].answer);
  }
}

// The body is a valid ping with id 1, not the answer to call 2. The session answers the ping and
// then waits, although this response can bring nothing more.
TEST(SessionTest, AJsonAnswerHoldingOnlyARequestWaitsForTheDeadline) {
  Service service(concat(connectReplies(), {json(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
                                            status(202), status(202), status(200)}));
  // The time really passes in this test, so the deadline is short; connecting has to fit into it
  // as well.
  auto session = service.connect(http::Clock::now() + 200ms);
  ASSERT_TRUE(session);
  auto result = session->callTool("checklist", {});
  EXPECT_EQ(errorOf(result), "context deadline exceeded");
  session->close();
  EXPECT_EQ(service.exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call",
                                      "answer", "notifications/cancelled", "DELETE"}));
}

TEST(SessionTest, DeadlineDuringTheCallSendsTheCancellationNotice) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // to tools/call and to the notice
    std::string error;
  };
  // Same idea as a broken body elsewhere, but the error is of the deadline kind, which leads to
  // the notice.
  auto cutOff = [](Reply reply) {
    reply.readError = deadlineError();
    return reply;
  };
  // The deadline error carries no "calling" prefix. If the notice fails too, its error is added on
  // a second line and does not replace the first.
  std::vector<Case> cases = {
      {"no answer in time",
       {failedSend(deadlineError()), status(202)},
       "context deadline exceeded"},
      {"stream cut off",
       {cutOff(stream({"id: 1\ndata: {"})), status(202)},
       "context deadline exceeded"},
      {"JSON cut off",
       {cutOff(typed("application/json", {"{"})), status(202)},
       "context deadline exceeded"},
      {"notice refused",
       {failedSend(deadlineError()), status(503)},
       "context deadline exceeded\nrejected by transport: sending \"notifications/cancelled\": "
       "Service Unavailable"},
      {"notice undelivered",
       {failedSend(deadlineError()), failedSend(base::Error("Connection refused"))},
       "context deadline exceeded\nsending \"notifications/cancelled\": rejected by transport: "
       "Connection refused"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(concat(connectReplies(), concat(std::move(c.replies), {status(200)})));
    // Kept in a variable to be compared with the notice's deadline below. The ten seconds are not
    // waited for, because the deadline errors are scripted.
    const http::Deadline deadline = http::Clock::now() + 10s;
    auto session = service.connect(deadline);
    ASSERT_TRUE(session);
    auto result = session->callTool("checklist", {});
    EXPECT_EQ(errorOf(result), c.error);
    // The kind must survive the joining of the two errors, so that callers can still recognise a
    // deadline.
    EXPECT_TRUE(!result && result.error().is(base::ErrorKind::deadline));
    session->close();

    ASSERT_EQ(service.exchange(),
              (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call",
                                        "notifications/cancelled", "DELETE"}));
    // The notice is a notification without an id of its own; requestId 2 names the abandoned tool
    // call.
    const http::Request& notice = service.request(3);
    EXPECT_EQ(
        notice.body,
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"context deadline exceeded","requestId":2}})");
    EXPECT_EQ(listOf(notice.headers), postInSession());
    EXPECT_NE(notice.deadline, deadline) << "the notice has a limit of its own";
  }
}

// The transport reports the interruption; the session tells the service why the call
// was abandoned, with a notice and a DELETE that the interruption does not cover.
TEST(SessionTest, AnInterruptedCallSendsTheCancellationNotice) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // to tools/call and to the notice
    std::string error;
  };
  // In the second case the first 202 goes to the answer to the ping and the second to the notice.
  // The wait that follows the ping ends through the interruption, long before the deadline of one
  // hour.
  std::vector<Case> cases = {
      {"no answer yet", {failedSend(interruptedError()), status(202)}, "interrupted"},
      {"JSON holding only a request",
       {json(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), status(202), status(202)},
       "interrupted"},
      {"notice undelivered",
       {failedSend(interruptedError()), failedSend(base::Error("Connection refused"))},
       "interrupted\nsending \"notifications/cancelled\": rejected by transport: "
       "Connection refused"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the Service and the session, which is handed a pointer to it, so that it is
    // destroyed last.
    os::CancelSource interruption;
    interruption.interrupt(SIGINT);
    Service service(concat(connectReplies(), concat(std::move(c.replies), {status(200)})));
    // Connecting is scripted to succeed; the interruption shows in the call.
    auto session = service.connect(http::Clock::now() + 1h, &interruption);
    ASSERT_TRUE(session);
    auto result = session->callTool("checklist", {});
    EXPECT_EQ(errorOf(result), c.error);
    EXPECT_TRUE(!result && result.error().is(base::ErrorKind::interrupted));
    session->close();

    const auto& requests = service.transport.requests();
    // Guards the indexing below. There are five requests, or six when a ping was answered, which
    // is why the notice is looked up from the end.
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[2].interruption, &interruption);
    const http::Request& notice = requests[requests.size() - 2];
    EXPECT_EQ(
        notice.body,
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"interrupted","requestId":2}})");
    // The source is already triggered, so a request tied to it could be cut short before the
    // service learns of the cancellation.
    EXPECT_EQ(notice.interruption, nullptr);
    EXPECT_EQ(requests.back().method, "DELETE");
    EXPECT_EQ(requests.back().interruption, nullptr);
  }
}

// Closing after a call that was not interrupted: a signal now only ends the wait for
// the DELETE, and the call's result stands.
TEST(SessionTest, TheDeleteAfterAnUninterruptedCallHonoursTheInterruption) {
  os::CancelSource interruption;
  Service service(concat(connectReplies(), {json(answerJson(2, "{}")), status(200)}));
  auto session = service.connect(http::Clock::now() + 1h, &interruption);
  ASSERT_TRUE(session);
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), "no error, result {}");
  session->close();
  // Index 3 follows the two connect requests and the tool call.
  EXPECT_EQ(service.request(3).method, "DELETE");
  EXPECT_EQ(service.request(3).interruption, &interruption);
}

// The notice names the id of an abandoned tool call, and here there is none yet. The service did
// hand out "s1", so the DELETE is still sent.
TEST(SessionTest, AnInterruptionWhileConnectingSendsNoNotice) {
  os::CancelSource interruption;
  interruption.interrupt(SIGTERM);
  Service service(
      {json(initializeAnswer("2025-11-25"), "s1"), failedSend(interruptedError()), status(200)});
  auto session = Session::connect(service.options(http::Clock::now() + 1h, &interruption));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            R"(sending "notifications/initialized": rejected by transport: interrupted)");
  // The message has gained prefixes on the way, but the kind is still that of the original error.
  EXPECT_TRUE(session.error().is(base::ErrorKind::interrupted));
  EXPECT_EQ(service.exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "DELETE"}));
}

// A 401 ends the usefulness of the session. The second call returns the stored text without
// sending anything, which is why one tools/call is expected, and the DELETE still goes out on
// close.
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
  // The failed call has used up id 2, so the answer to the next one must carry id 3.
  Service service(concat(connectReplies(), {status(429), json(answerJson(3, "{}")), status(200)}));
  auto session = service.connect();
  ASSERT_TRUE(session);
  EXPECT_EQ(
      errorOf(session->callTool("checklist", {})),
      R"(calling "tools/call": rejected by transport: sending "tools/call": Too Many Requests)");
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), "no error, result {}");
}

// The 403 answers the session's reply to roots/list, not the tool call. The call fails all the
// same, even though its own answer is scripted as the next chunk, and the error names the
// service's method.
TEST(SessionTest, AnAnswerThatBreaksTheSessionFailsTheWaitingCall) {
  Service service(
      concat(connectReplies(),
             {stream({"data: {\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"roots/list\"}\n\n",
                      "data: " + answerJson(2, "{}") + "\n\n"}),
              status(403), status(200)}));
  auto session = service.connect();
  ASSERT_TRUE(session);
  EXPECT_EQ(errorOf(session->callTool("checklist", {})),
            R"(calling "tools/call": sending "roots/list": Forbidden)");
  session->close();
  EXPECT_EQ(service.exchange(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                          "tools/call", "answer", "DELETE"}));
}

// A refused DELETE is not reported to the caller and not tried again. The second close() and the
// destructor run by reset() send nothing, and a later call fails before any request goes out.
TEST(SessionTest, ClosesOnceAndSendsNothingAfterwards) {
  Service service(
      concat(connectReplies(), {failedSend(base::Error("Connection refused"))}));  // the DELETE
  auto session = service.connect();
  ASSERT_TRUE(session);
  session->close();
  session->close();
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), "session is closed");
  session.reset();
  EXPECT_EQ(service.exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "DELETE"}));
}

// Only the requests that the service may receive twice may go out again when their
// kept-alive connection turns out closed; a tool call, the cancellation notice and the
// answers to the service never do. No request follows a redirect that would make it a GET.
TEST(SessionTest, OnlyHarmlessRequestsMayBeSentAgain) {
  // The tool call's stream asks for a ping, which is answered, and then the deadline
  // passes: the notice goes out, and the DELETE.
  Reply pingThenDeadline = stream({R"(data: {"jsonrpc":"2.0","id":7,"method":"ping"})"
                                   "\n\n"});
  // The ping is delivered before this error, so it is answered before the deadline shows.
  pingThenDeadline.readError = deadlineError();
  Service service(concat(connectReplies(),
                         {std::move(pingThenDeadline), status(202), status(202), status(200)}));
  auto session = service.connect();
  ASSERT_TRUE(session);
  auto result = session->callTool("about", {});
  ASSERT_FALSE(result);
  session->close();
  EXPECT_EQ(service.exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call",
                                      "answer", "notifications/cancelled", "DELETE"}));
  std::vector<bool> resendable;
  for (const http::Request& request : service.transport.requests()) {
    resendable.push_back(request.resendOnStaleConnection);
    EXPECT_TRUE(request.keepMethod) << request.method << " " << request.body;
  }
  // In the order of the exchange above: initialize and notifications/initialized may be resent,
  // the tool call, the answer to the ping and the notice may not, and the DELETE may.
  EXPECT_EQ(resendable, (std::vector<bool>{true, true, false, false, false, true}));
}

}  // namespace
}  // namespace mcp
