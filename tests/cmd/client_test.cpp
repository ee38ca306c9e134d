/*
 * Tests the client's path from a tool call to its printed result, in three layers. Hand-built
 * results go through resultText and printResult; requests go through BearerTransport onto a
 * scripted transport that records them; and callTool runs whole sessions against a fake server on
 * the loopback interface. The server's answers are scripted in the order the requests will come,
 * before callTool starts, and what it recorded is examined once the call is over. A failed call is
 * checked by its whole message or its beginning; its last line is a verdict, kNotSent or
 * kMayHaveRun.
 */
#include "cmd/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/testing/scripted_transport.h"
#include "tests/cmd/fake_service.h"
#include "tests/cmd/program_test_util.h"
#include "tests/support/fake_server.h"

namespace brindlecove {
namespace {

using mcp::ContentItem;
using mcp::ContentKind;
using mcp::ToolResult;

// Leaves the other fields at their defaults, so a test sets just what its kind of item needs.
ContentItem itemOf(ContentKind kind) {
  ContentItem item;
  item.kind = kind;
  return item;
}

ContentItem textItem(std::string text) {
  ContentItem item = itemOf(ContentKind::text);
  item.text = std::move(text);
  return item;
}

// Items that hold text somewhere without being text items.
std::vector<ContentItem> textInOtherKinds() {
  ContentItem resource = itemOf(ContentKind::resource);
  resource.resource = mcp::EmbeddedResource();
  resource.resource->text = "inside a resource";
  ContentItem toolResult = itemOf(ContentKind::toolResult);
  // A text item one level down: a search for text that went into nested content would find
  // "nested" and fail the cases built on this list.
  toolResult.content.push_back(textItem("nested"));
  ContentItem image = itemOf(ContentKind::image);
  image.data = {'x'};
  return {image, resource, toolResult};
}

// isError is off unless asked for, so a test that passes content alone describes a successful
// call.
ToolResult resultOf(std::vector<ContentItem> content, bool isError = false) {
  ToolResult result;
  result.content = std::move(content);
  result.isError = isError;
  return result;
}

// Takes the middle by value and grows that copy. With the three items of textInOtherKinds()
// between "a" and "b" it gives five items, of which the first and the last are text items.
std::vector<ContentItem> between(ContentItem first, std::vector<ContentItem> middle,
                                 ContentItem last) {
  middle.insert(middle.begin(), std::move(first));
  middle.push_back(std::move(last));
  return middle;
}

// ---------------------------------------------------------------------------
// resultText

struct TextCase {
  // Becomes part of the test's name through the generator below, so it has to be unique in the
  // list and made of letters, digits and underscores.
  std::string name;
  std::vector<ContentItem> content;
  std::string text;
  // Test listings show the case by name rather than by its bytes.
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

// Carries no state: it ties the case type to the parameterized test.
class ResultTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ResultTextTest, JoinsTextItems) {
  EXPECT_EQ(resultText(resultOf(GetParam().content)), GetParam().text);
}

// Together the cases fix when a line break is added: before a text item, once the text so far is
// not empty. So "" then "b" gives "b" with no break, while "a" then "" gives "a\n", and "a", "",
// "b" gives "a\n\nb". Items of other kinds add neither text nor a break. A break that ends an
// item's own text is kept beside the added one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultTextTest,
    testing::Values(TextCase{"None", {}, ""}, TextCase{"One", {textItem("a")}, "a"},
                    TextCase{"Two", {textItem("a"), textItem("b")}, "a\nb"},
                    TextCase{"EmptyFirstAddsNothing", {textItem(""), textItem("b")}, "b"},
                    TextCase{
                        "EmptyBetween", {textItem("a"), textItem(""), textItem("b")}, "a\n\nb"},
                    TextCase{"EmptyLast", {textItem("a"), textItem("")}, "a\n"},
                    TextCase{"TrailingNewlineKept", {textItem("a\n"), textItem("b")}, "a\n\nb"},
                    TextCase{"OtherKindsSkipped",
                             between(textItem("a"), textInOtherKinds(), textItem("b")), "a\nb"},
                    TextCase{"OnlyOtherKinds", textInOtherKinds(), ""}),
    [](const auto& info) { return info.param.name; });

// The result has no content items here, so an empty text shows that the structured value is not
// used as a substitute.
TEST(ResultText, IgnoresStructuredContent) {
  ToolResult result = resultOf({});
  result.structuredContent = json::Value("structured");
  EXPECT_EQ(resultText(result), "");
}

// ---------------------------------------------------------------------------
// printResult

struct Printed {
  int code;
  std::string out;
  std::string err;
};

// Captures both streams along with the exit code, so that a test can also check that the stream
// which should stay silent did.
Printed print(const ToolResult& result, bool json) {
  std::ostringstream out, err;
  int code = printResult(out, err, result, json);
  return {code, out.str(), err.str()};
}

TEST(PrintResult, TextGoesToStdoutOrStderrByIsError) {
  const std::string text = "<&>\u2028";  // printed as it is, unlike in the envelope
  Printed ok = print(resultOf({textItem(text)}), false);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, text + "\n");
  EXPECT_EQ(ok.err, "");

  // The same item with the error flag set: the text moves to the other stream unchanged, and the
  // exit code turns from 0 to 1.
  Printed failed = print(resultOf({textItem(text)}, true), false);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, text + "\n");
}

// Items without usable text still end in a line break, on the stream that the error flag picks, so
// a caller reading lines gets one empty line and not nothing.
TEST(PrintResult, NoTextIsAnEmptyLine) {
  Printed ok = print(resultOf({}), false);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "\n");
  Printed failed = print(resultOf(textInOtherKinds(), true), false);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "\n");
}

// The envelope goes to stdout even when the tool flagged an error; the code still tells.
TEST(PrintResult, JsonGoesToStdoutEitherWay) {
  Printed ok = print(resultOf({textItem("<ok>")}), true);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out,
            "{\n  \"content\": [\n    {\n      \"type\": \"text\",\n      \"text\": "
            "\"\\u003cok\\u003e\"\n    }\n  ]\n}\n");
  EXPECT_EQ(ok.err, "");

  Printed failed = print(resultOf({}, true), true);
  EXPECT_EQ(failed.code, 1);
  // An empty content list is written as [] and not left out.
  EXPECT_EQ(failed.out, "{\n  \"content\": [],\n  \"isError\": true\n}\n");
  EXPECT_EQ(failed.err, "");
}

TEST(PrintResult, EncodingFailureWritesOnlyToStderr) {
  ToolResult result = resultOf({textItem("a")});
  // JSON has no form for NaN, so encoding must fail here although the text item beside it is fine.
  result.structuredContent = json::Value(std::nan(""));
  Printed printed = print(result, true);
  EXPECT_EQ(printed.code, 1);
  // Encoding has to be finished before the first byte is written: output streamed piece by piece
  // would leave half an envelope here.
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err, "marshal result: cannot write NaN as JSON\n");
}

// ---------------------------------------------------------------------------
// BearerTransport

using http::testing::ScriptedTransport;

// The transport under the bearer one: answers with an empty 204 and keeps a copy of
// what it was given.
ScriptedTransport answeringNoContent() {
  // One reply is scripted, which is enough for the single roundTrip that each test makes on this
  // transport.
  http::testing::Reply noContent;
  noContent.status = 204;
  ScriptedTransport transport;
  transport.script(std::move(noContent));
  return transport;
}

constexpr std::string_view kEndpoint = "http://127.0.0.1:8080/prefix/mcp";

// Sets one header field and leaves the body and the deadline at their defaults. The test with an
// empty token counts on that single field.
http::Request requestTo(std::string url) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("Content-Type", "application/json");
  return request;
}

// The Authorization header that the base transport saw, or "(none)".
std::string authorizationSent(std::string_view token, const http::Request& request) {
  // Declared before the bearer transport that forwards to it, so it is destroyed after it.
  ScriptedTransport base = answeringNoContent();
  BearerTransport bearer(std::string(token), std::string(kEndpoint), base);
  auto response = bearer.roundTrip(request);
  EXPECT_TRUE(response.has_value()) << response.error().message();
  // Guards the index below. The odd text can't match an expected header value, so a request that
  // was not forwarded fails the comparison instead of reading past the end.
  if (base.requests().size() != 1) return "(not sent)";
  // The lookup gives a null pointer for a missing header, which is a different outcome from a
  // header with an empty value.
  const std::string* value = base.requests()[0].headers.get("Authorization");
  return value ? *value : "(none)";
}

struct OriginCase {
  std::string url;
  std::string authorization;
};

class BearerOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(BearerOrigin, TokenOnlyForTheEndpointsOrigin) {
  EXPECT_EQ(authorizationSent("tok", requestTo(GetParam().url)), GetParam().authorization);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, BearerOrigin,
    testing::Values(OriginCase{"http://127.0.0.1:8080/prefix/mcp", "Bearer tok"},
                    OriginCase{"http://127.0.0.1:8080/elsewhere?q=1", "Bearer tok"},
                    OriginCase{"HTTP://127.0.0.1:8080/mcp", "Bearer tok"},
                    OriginCase{"http://127.0.0.1:8081/prefix/mcp", "(none)"},
                    OriginCase{"http://localhost:8080/prefix/mcp", "(none)"},
                    OriginCase{"https://127.0.0.1:8080/prefix/mcp", "(none)"},
                    OriginCase{"http://127.0.0.1/prefix/mcp", "(none)"},
                    OriginCase{"not a url", "(none)"}));

TEST(BearerTransport, ReplacesAnAuthorizationAlreadyThere) {
  http::Request request = requestTo(std::string(kEndpoint));
  // Two fields that differ in the case of their name, as header names are compared without regard
  // to case. Replacing just one of them would leave a second credential beside the token.
  request.headers.add("authorization", "Basic eDp5");
  request.headers.add("Authorization", "Bearer other");
  ScriptedTransport base = answeringNoContent();
  BearerTransport bearer("tok", std::string(kEndpoint), base);
  ASSERT_TRUE(bearer.roundTrip(request).has_value());
  ASSERT_EQ(base.requests().size(), 1u);
  std::vector<std::string> values;
  for (const auto& field : base.requests()[0].headers.fields()) {
    // Walks the raw fields because a lookup by name gives a single value and would hide a leftover
    // duplicate.
    if (field.name == "Authorization" || field.name == "authorization")
      values.push_back(field.value);
  }
  EXPECT_THAT(values, testing::ElementsAre("Bearer tok"));
  // The caller's request keeps what it had.
  EXPECT_EQ(*request.headers.get("Authorization"), "Basic eDp5");
  EXPECT_EQ(base.requests()[0].body, request.body);
  EXPECT_EQ(*base.requests()[0].headers.get("Content-Type"), "application/json");
}

TEST(BearerTransport, EmptyTokenHandsTheRequestOnUnchanged) {
  http::Request request = requestTo(std::string(kEndpoint));
  request.body = "{}";
  // A value other than the default, so that a deadline lost on the way would show.
  request.deadline = os::systemClock().now() + std::chrono::seconds(7);
  ScriptedTransport base = answeringNoContent();
  BearerTransport bearer("", std::string(kEndpoint), base);
  ASSERT_TRUE(bearer.roundTrip(request).has_value());
  ASSERT_EQ(base.requests().size(), 1u);
  const http::Request& sent = base.requests()[0];
  EXPECT_EQ(sent.method, request.method);
  EXPECT_EQ(sent.url, request.url);
  EXPECT_EQ(sent.body, request.body);
  EXPECT_EQ(sent.deadline, request.deadline);
  // The one field is the Content-Type from requestTo(): no empty Authorization header was added,
  // and the check below confirms its absence by name.
  EXPECT_EQ(sent.headers.fields().size(), 1u);
  EXPECT_EQ(sent.headers.get("Authorization"), nullptr);
}

// With a token the request that goes out differs from the caller's by its header, so the deadline
// has to be carried over to it; the test above covers the path without a token.
TEST(BearerTransport, KeepsTheDeadline) {
  http::Request request = requestTo(std::string(kEndpoint));
  request.deadline = os::systemClock().now() + std::chrono::seconds(7);
  ScriptedTransport base = answeringNoContent();
  BearerTransport bearer("tok", std::string(kEndpoint), base);
  ASSERT_TRUE(bearer.roundTrip(request).has_value());
  ASSERT_EQ(base.requests().size(), 1u);
  EXPECT_EQ(base.requests()[0].deadline, request.deadline);
}

// A line break in the token would end the header line and let the rest of the token
// write headers of its own; nothing is sent, and the message does not repeat the token.
TEST(BearerTransport, RefusesTokensWithControlCharacters) {
  // Line breaks come as a pair and singly, since either character alone is also refused. The token
  // with a zero byte needs its length of 5 spelled out: built from the literal alone, the string
  // would end at "tok" and be a valid token. The last two cover a low control character and 0x7F,
  // which lies above the printable range.
  for (const std::string& token :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\nx"), std::string("tok\rx"),
        std::string("tok\0x", 5), std::string("tok\x01x"), std::string("tok\x7fx")}) {
    ScriptedTransport base = answeringNoContent();
    BearerTransport bearer(token, std::string(kEndpoint), base);
    auto response = bearer.roundTrip(requestTo(std::string(kEndpoint)));
    // An assertion, because reading the error of a successful response below would be invalid.
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message(), "invalid bearer token: contains a control character");
    EXPECT_TRUE(base.requests().empty());
  }
}

// HTTP allows a horizontal tab inside a header value, so a token holding one is sent.
TEST(BearerTransport, SendsATabInsideTheToken) {
  // A tab is 0x09, within the range of the control characters refused above, so the check can't
  // simply turn down everything below a space.
  ScriptedTransport base = answeringNoContent();
  BearerTransport bearer("tok\tx", std::string(kEndpoint), base);
  ASSERT_TRUE(bearer.roundTrip(requestTo(std::string(kEndpoint))).has_value());
  ASSERT_EQ(base.requests().size(), 1u);
  EXPECT_EQ(*base.requests()[0].headers.get("Authorization"), "Bearer tok\tx");
}

// ---------------------------------------------------------------------------
// callTool against the loopback fake server

using testsupport::FakeServer;
using testsupport::RecordedRequest;

// Gives one entry per request, in the order recorded, with "(none)" where the header is missing. A
// comparison with a list therefore also checks how many requests there were.
std::vector<std::string> headerValues(const std::vector<RecordedRequest>& requests,
                                      std::string_view name) {
  std::vector<std::string> values;
  for (const auto& request : requests) values.push_back(request.header(name).value_or("(none)"));
  return values;
}

// Gives a plain text for a success, so a test that expects an error fails with a readable
// difference instead of reading an error that is not there.
std::string errorText(const base::Result<mcp::ToolResult>& result) {
  return result.has_value() ? "(no error)" : result.error().message();
}

TEST(CallTool, OneSessionWithTheTokenOnEveryRequest) {
  FakeServer server;
  fakeservice::answerSession(server, R"({"content":[{"type":"text","text":"hello"}]})");
  // Listed with start_date first, while the body checked below has action first: the arguments go
  // out sorted by key.
  const json::Object arguments{{"start_date", "<2025>"}, {"action", "sum & total"}};

  // The two slashes at the end of the URL must not reach the request: the target is /prefix/mcp.
  auto result = callTool(CallOptions(), server.url() + "/prefix//", "tok", "reporting", arguments);

  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(resultText(*result), "hello");
  EXPECT_FALSE(result->isError);
  const auto requests = server.requests();
  // The four are initialize, its notification, tools/call and the DELETE that ends the session.
  // The count is asserted before the indexing below, and because a check on each element also
  // passes for an empty list.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) EXPECT_EQ(request.target, "/prefix/mcp");
  EXPECT_EQ(requests[3].method, "DELETE");
  EXPECT_THAT(headerValues(requests, "Authorization"), testing::Each(std::string("Bearer tok")));
  EXPECT_THAT(headerValues(requests, "User-Agent"),
              testing::Each(std::string("brindlecove-cli/" BRINDLECOVE_VERSION)));
  EXPECT_EQ(requests[0].body,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":)"
            R"({"name":"brindlecove-cli","version":")" BRINDLECOVE_VERSION
            R"("},"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":true}}}})");
  // The second request is a notification and takes no id, so tools/call, the third one, carries id
  // 2. The signs < and & travel as they are, unlike in the printed envelope.
  EXPECT_EQ(requests[2].body,
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"reporting",)"
            R"("arguments":{"action":"sum & total","start_date":"<2025>"}}})");
  EXPECT_TRUE(server.unexpectedRequests().empty());
}

// A tool that reports a failure has still answered, so the call succeeds and the failure is found
// in the flag. The error side of the result is kept for calls that got no valid answer.
TEST(CallTool, AnErrorResultIsAResult) {
  FakeServer server;
  fakeservice::answerSession(
      server, R"({"content":[{"type":"text","text":"no such site"}],"isError":true})");
  auto result = callTool(CallOptions(), server.url(), "tok", "status", {});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->isError);
  EXPECT_EQ(resultText(*result), "no such site");
}

TEST(CallTool, EmptyTokenSendsNoAuthorization) {
  FakeServer server;
  fakeservice::answerSession(server, R"({"content":[]})");
  ASSERT_TRUE(callTool(CallOptions(), server.url(), "", "about", {}).has_value());
  EXPECT_THAT(headerValues(server.requests(), "Authorization"),
              testing::Each(std::string("(none)")));
}

// The redirected tools/call reaches a server on another port without the token and
// without the session id; every request to the service itself keeps the token.
TEST(CallTool, RedirectToAnotherOriginLosesTheTokenAndTheSession) {
  FakeServer service;
  FakeServer elsewhere;
  fakeservice::answerInitialize(service);
  fakeservice::answerStatus(service, 202);
  // The location is copied into the handler, which runs later, when the third request arrives.
  // Status 307 keeps the method and the body, so the other server receives the same tools/call.
  service.expect([location = elsewhere.url() + "/mcp"](const auto&, testsupport::Responder& r) {
    r.respond(307, {{"Location", location}}, "");
  });
  // Closing goes back to the original service, which makes its fourth request.
  fakeservice::answerStatus(service, 200);
  fakeservice::answerToolCall(elsewhere, R"({"content":[{"type":"text","text":"moved"}]})");

  auto result = callTool(CallOptions(), service.url(), "tok", "about", {});

  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(resultText(*result), "moved");
  EXPECT_THAT(headerValues(service.requests(), "Authorization"),
              testing::ElementsAre("Bearer tok", "Bearer tok", "Bearer tok", "Bearer tok"));
  EXPECT_THAT(headerValues(elsewhere.requests(), "Authorization"), testing::ElementsAre("(none)"));
  // The first request has no session id because the answer to it is what hands one out.
  EXPECT_THAT(headerValues(service.requests(), "Mcp-Session-Id"),
              testing::ElementsAre("(none)", "session-1", "session-1", "session-1"));
  EXPECT_THAT(headerValues(elsewhere.requests(), "Mcp-Session-Id"), testing::ElementsAre("(none)"));
}

TEST(CallTool, TokenWithALineBreakNeverLeaves) {
  FakeServer server;
  auto result = callTool(CallOptions(), server.url(), "tok\r\nX-Admin: yes", "about", {});
  // The first request already fails, inside the transport, so the chain names initialize and the
  // verdict is that nothing was sent.
  EXPECT_EQ(errorText(result),
            "connect to " + server.url() +
                R"(: calling "initialize": sending "initialize": rejected by )"
                "transport: invalid bearer token: contains a control character\n" +
                std::string(kNotSent));
  EXPECT_TRUE(server.requests().empty());
}

TEST(CallTool, UnreachableOrigin) {
  std::string origin;
  {
    FakeServer gone;  // its port is free again once it is destroyed
    // The URL is copied out while the server still holds its port; after the block nothing of this
    // test listens there.
    origin = gone.url();
  }
  auto result = callTool(CallOptions(), origin, "tok", "about", {});
  EXPECT_THAT(errorText(result),
              testing::StartsWith("connect to " + origin +
                                  R"(: calling "initialize": sending "initialize": rejected by )"
                                  "transport: " +
                                  origin.substr(std::string("http://").size()) +
                                  " refused the connection"));
}

// The script has five answers: initialize, the notification, a tools/call that gets no answer, the
// notice that cancels it, and the DELETE. The last two are there because the client still tidies
// up after its time has run out.
TEST(CallTool, DeadlineCoversTheCall) {
  FakeServer server;
  fakeservice::answerInitialize(server);
  fakeservice::answerStatus(server, 202);
  server.expect([](const auto&, testsupport::Responder& r) { r.hang(); });
  fakeservice::answerStatus(server, 202);  // the cancellation notice
  fakeservice::answerStatus(server, 200);  // DELETE
  CallOptions limits;
  // Long enough for the two exchanges before tools/call, as the expected message is that of a call
  // already under way, and the verdict that of a request already written.
  limits.deadline = std::chrono::milliseconds(1500);

  auto result = callTool(limits, server.url(), "tok", "about", {});

  EXPECT_EQ(errorText(result),
            "call about: context deadline exceeded\n" + std::string(kMayHaveRun));
  EXPECT_TRUE(!result.has_value() && result.error().is(base::ErrorKind::deadline));
  // Lets go of the handler that still hangs before the server is destroyed at the end of the test.
  server.releaseHangs();
}

// A user who interrupts while the session closes wants the result already received:
// the wait for the DELETE ends at once, however long closing could otherwise take.
TEST(CallTool, AnInterruptionWhileClosingEndsTheWaitAndKeepsTheResult) {
  FakeServer server;
  fakeservice::answerInitialize(server);
  fakeservice::answerStatus(server, 202);
  fakeservice::answerToolCall(server, R"({"content":[{"type":"text","text":"ok"}]})");
  server.expect([](const auto&, testsupport::Responder& r) { r.hang(); });  // DELETE
  os::CancelSource interruption;
  CallOptions options;
  // An hour, so that a test which ends promptly can't owe it to this limit: the interruption must
  // have ended the wait.
  options.closeLimit = std::chrono::hours(1);
  options.interruption = &interruption;
  // Plays the user on a second thread, since callTool blocks this one. The fourth request is the
  // DELETE, so by then the tool's result has been received; interrupting earlier could cancel the
  // call itself. If four requests don't arrive within a minute, no interruption is made.
  std::thread user([&] {
    if (server.waitForRequests(4, std::chrono::minutes(1))) interruption.interrupt(SIGINT);
  });

  auto result = callTool(options, server.url(), "tok", "about", {});
  // Joined before the first assertion: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the process.
  user.join();

  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(resultText(*result), "ok");
  EXPECT_EQ(server.requests().back().method, "DELETE");
  server.releaseHangs();
}

struct FailureCase {
  // Used as the test's name as well, so it is unique in the list and has no spaces or punctuation.
  std::string name;
  // Queues the service's answers on the server before the call is made.
  std::function<void(FakeServer&)> script;
  std::string message;  // the first line; {origin} stands for the server's URL
  std::string_view verdict;
  // Test listings show the case by name rather than by its bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Scripts initialize and its notification, then `toolCall` for tools/call, then the DELETE.
std::function<void(FakeServer&)> failingToolCall(std::function<void(FakeServer&)> toolCall) {
  // Holds its own copy of the inner script, as the returned function runs long after this one has
  // returned.
  return [toolCall](FakeServer& server) {
    fakeservice::answerInitialize(server);
    fakeservice::answerStatus(server, 202);
    toolCall(server);
    fakeservice::answerStatus(server, 200);
  };
}

// Takes the JSON text of the result alone, which lets a case supply content that a well-behaved
// service would not send.
std::function<void(FakeServer&)> toolResult(std::string result) {
  return failingToolCall(
      [result](FakeServer& server) { fakeservice::answerToolCall(server, result); });
}

// Queues a bare status for one request. The cases use it on its own for a refused initialize, or
// inside failingToolCall() for a refused tools/call.
std::function<void(FakeServer&)> status(int code) {
  return [code](FakeServer& server) { fakeservice::answerStatus(server, code); };
}

class CallToolFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CallToolFailure, ReadsAsTheChainOfWhatFailed) {
  FakeServer server;
  GetParam().script(server);
  std::string expected = GetParam().message;
  // The server's URL is known once it runs, so the table holds a placeholder. The 8 is the length
  // of "{origin}"; one occurrence is replaced, and messages about the call itself have none.
  if (auto at = expected.find("{origin}"); at != std::string::npos) {
    expected.replace(at, 8, server.url());
  }
  EXPECT_EQ(errorText(callTool(CallOptions(), server.url(), "tok", "about", {})),
            expected + "\n" + std::string(GetParam().verdict));
  EXPECT_TRUE(server.unexpectedRequests().empty());
  // With the check above this fixes the exact number of requests. A script that ends with an
  // answer to the DELETE fails here if the client gives up without closing the session, and a
  // refused initialize must not be followed by another request.
  EXPECT_EQ(server.pendingExpectations(), 0u);
}

// Columns: the name, how the service answers, the first line of the error, and the
// verdict. Until tools/call is written nothing can have run; once it is, no answer but the
// result proves that the tool did not run, whatever status or error came back instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallToolFailure,
    testing::Values(
        FailureCase{
            "InitializeUnauthorized", status(401),
            R"(connect to {origin}: calling "initialize": sending "initialize": Unauthorized)",
            kNotSent},
        FailureCase{"InitializeNotFound", status(404),
                    R"(connect to {origin}: calling "initialize": sending "initialize": failed to )"
                    R"(connect (session ID: ): session not found)",
                    kNotSent},
        FailureCase{"UnsupportedVersion",
                    [](FakeServer& server) {
                      // A well-formed answer that names a protocol version the client doesn't
                      // accept, so connecting fails after a successful exchange.
                      fakeservice::answerJson(
                          server,
                          R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2026-06-30"}})");
                      // One more request has to come after the version is turned down, or this
                      // answer stays pending and the test fails.
                      fakeservice::answerStatus(server, 200);
                    },
                    R"(connect to {origin}: unsupported protocol version: "2026-06-30")", kNotSent},
        FailureCase{"InitializedRefused",
                    [](FakeServer& server) {
                      fakeservice::answerInitialize(server);
                      // Refuses the notification after initialize has succeeded. The failure still
                      // counts as one of connecting, so tools/call is not written.
                      fakeservice::answerStatus(server, 400);
                      fakeservice::answerStatus(server, 200);
                    },
                    R"(connect to {origin}: sending "notifications/initialized": Bad Request)",
                    kNotSent},
        FailureCase{"ToolCallUnauthorized", failingToolCall(status(401)),
                    R"(call about: calling "tools/call": sending "tools/call": Unauthorized)",
                    kMayHaveRun},
        FailureCase{"ToolCallUnavailable", failingToolCall(status(503)),
                    R"(call about: calling "tools/call": rejected by transport: sending )"
                    R"("tools/call": Service Unavailable)",
                    kMayHaveRun},
        FailureCase{"ToolCallGatewayTimeout", failingToolCall(status(504)),
                    R"(call about: calling "tools/call": rejected by transport: sending )"
                    R"("tools/call": Gateway Timeout)",
                    kMayHaveRun},
        FailureCase{
            "ErrorAnswer", failingToolCall([](FakeServer& server) {
              // The id has to be 2, the one tools/call carries, since initialize took 1. The
              // error's text then ends the chain as the service worded it.
              fakeservice::answerJson(
                  server,
                  R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool"}})");
            }),
            R"(call about: calling "tools/call": unknown tool)", kMayHaveRun},
        FailureCase{"UnknownContentType", toolResult(R"({"content":[{"type":"video"}]})"),
                    R"(call about: calling "tools/call": unrecognized content type "video")",
                    kMayHaveRun},
        FailureCase{"NilContent", toolResult(R"({"content":[null]})"),
                    R"(call about: calling "tools/call": nil content)", kMayHaveRun},
        FailureCase{
            "NestedToolUse",
            toolResult(R"({"content":[{"type":"tool_result","content":[{"type":"tool_use"}]}]})"),
            R"(call about: calling "tools/call": tool_result nested content: invalid )"
            R"(content type "tool_use")",
            kMayHaveRun},
        FailureCase{
            "WrongKind", toolResult(R"({"isError":"true"})"),
            R"(call about: calling "tools/call": isError: expected a boolean, found a string)",
            kMayHaveRun}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brindlecove
