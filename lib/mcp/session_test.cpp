// One session's requests and the answers it reads: what goes out, in which order and
// with which headers, and every form of answer that comes back.
#include "lib/mcp/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mcp/session_test_util.h"

namespace mcp {
namespace {

using namespace session_testing;

TEST(SessionTest, SendsTheExactRequestsOfASession) {
  Service service(
      concat(connectReplies(), {json(answerJson(2, R"({"content":[]})")), status(200)}));
  {
    auto session = service.connect();
    ASSERT_TRUE(session);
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
  const std::vector<Expected> expected = {
      {"POST", kPostHeaders,
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"brindlecove-cli","version":"bb70a74b"},"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":true}}}})"},
      {"POST", postInSession(),
       R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"},
      {"POST", postInSession(),
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"reporting","arguments":{"action":{"y":2,"z":1},"start":"<a&b>"}}})"},
      {"DELETE", kSessionHeaders, ""},
  };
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
  EXPECT_EQ(service.request(0).headers.get("Mcp-Protocol-Version"), nullptr);
  for (std::size_t i = 1; i < 4; ++i) {
    const std::string* version = service.request(i).headers.get("Mcp-Protocol-Version");
    ASSERT_NE(version, nullptr) << i;
    EXPECT_EQ(*version, "2025-06-18");
  }
  EXPECT_EQ(
      service.request(2).body,
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"checklist","arguments":{}}})");
}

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

TEST(SessionTest, ReadsAnswersInEveryAcceptedForm) {
  struct Case {
    std::string name;
    Reply reply;
  };
  const std::string answer = answerJson(2, R"({"ok":true})");
  const std::string decoy = R"({"jsonrpc":"2.0","id":2,"result":"decoy"})";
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
    replies.push_back(status(202));
  }
  replies[2] = stream({events, "data: " + answerJson(2, "{}") + "\n\n"});
  replies.push_back(status(200));

  Service service(std::move(replies));
  auto session = service.connect();
  ASSERT_TRUE(session);
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), "no error, result {}");
  session->close();

  ASSERT_EQ(service.transport.requests().size(), 4 + exchanges.size());
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    const http::Request& request = service.request(3 + i);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(listOf(request.headers), postInSession());
    EXPECT_EQ(request.body, exchanges[i].answer);
  }
}

// Only the requests that the service may receive twice may go out again when their
// kept-alive connection turns out closed; a tool call, the cancellation notice and the
// answers to the service never do. No request follows a redirect that would make it a GET.
TEST(SessionTest, OnlyHarmlessRequestsMayBeSentAgain) {
  // The tool call's stream asks for a ping, which is answered, and then the deadline
  // passes: the notice goes out, and the DELETE.
  Reply pingThenDeadline = stream({R"(data: {"jsonrpc":"2.0","id":7,"method":"ping"})"
                                   "\n\n"});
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
  EXPECT_EQ(resendable, (std::vector<bool>{true, true, false, false, false, true}));
}

}  // namespace
}  // namespace mcp
