/*
 * Reads JSON-RPC messages from literal text and compares the outcome as a string, then checks
 * complete answer bodies character by character. Table rows pass through read, which gives
 * describe's one-line summary for a message and "error: " with the failure's text otherwise, so
 * one comparison covers both outcomes. A row that fails where it should parse shows its error in
 * the mismatch.
 */
#include "lib/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcp::jsonrpc {
namespace {

// A message in a form that EXPECT_EQ can show.
std::string describe(const Message& message) {
  // Indexed by the enumerator's value, so the names must keep the order of Message::Kind.
  static const char* const kinds[] = {"request", "notification", "answer"};
  std::string text = kinds[static_cast<int>(message.kind)];
  if (message.id) {
    // A number is shown bare and a string in quotes, so the ids 7 and "7" stay distinguishable.
    if (const auto* number = std::get_if<std::int64_t>(&*message.id)) {
      text += " id=" + std::to_string(*number);
    } else {
      text += " id=\"" + std::get<std::string>(*message.id) + "\"";
    }
  }
  if (!message.method.empty()) text += " method=" + message.method;
  if (!message.params.isNull()) text += " params=" + json::write(message.params);
  if (!message.result.isNull()) text += " result=" + json::write(message.result);
  // Tested for presence, not content: an error object without "message" still shows, as " error=".
  if (message.error) text += " error=" + *message.error;
  return text;
}

std::string read(std::string_view text) {
  auto message = readMessage(text);
  return message ? describe(*message) : "error: " + message.error().message();
}

TEST(ReadMessageTest, TellsTheKindsApartAndReadsIds) {
  struct Case {
    std::string text;
    std::string message;
  };
  // An id of 2.7 is cut to 2, an empty method beside a result still makes an answer, and the
  // unknown member "extra" is ignored.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "request id=7 method=ping"},
      {R"({"jsonrpc":"2.0","id":"a","method":"roots/list","params":{}})",
       R"(request id="a" method=roots/list params={})"},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":[1]})",
       "notification method=notifications/progress params=[1]"},
      {R"({"jsonrpc":"2.0","id":2,"result":{"a":1},"extra":true})",
       R"(answer id=2 result={"a":1})"},
      {R"({"jsonrpc":"2.0","id":2.7,"result":1})", "answer id=2 result=1"},
      {R"({"jsonrpc":"2.0","id":2,"method":"","result":null})", "answer id=2"},
      {R"({"jsonrpc":"2.0","id":2,"error":{"code":1,"message":"bad","data":{}}})",
       "answer id=2 error=bad"},
      {R"({"jsonrpc":"2.0","id":2,"error":{"code":1}})", "answer id=2 error="},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.message) << c.text;
}

TEST(ReadMessageTest, Failures) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The text for empty input comes from json::parse itself, so the parser's wording can change
  // without touching this table. A null id is refused rather than taken as missing. In the raw
  // string, \n is a JSON escape: the tag holds a real line break, which the message shows escaped
  // again.
  const std::vector<Case> cases = {
      {"[]", "unmarshaling jsonrpc message: not a JSON object"},
      {"", "unmarshaling jsonrpc message: " + json::parse("").error().message()},
      {R"({"id":1,"result":{}})", R"(invalid message version tag ""; expected "2.0")"},
      {R"({"jsonrpc":"2.0\n","id":1})", R"(invalid message version tag "2.0\n"; expected "2.0")"},
      {R"({"jsonrpc":2,"id":1})",
       R"(unmarshaling jsonrpc message: member "jsonrpc" is not a string)"},
      {R"({"jsonrpc":"2.0","id":null,"result":1})",
       "parse error: id is neither a number nor a string"},
      {R"({"jsonrpc":"2.0","id":{},"result":1})",
       "parse error: id is neither a number nor a string"},
      {R"({"jsonrpc":"2.0","id":1e300,"result":1})", "parse error: id is out of range"},
      {R"({"jsonrpc":"2.0","method":5})",
       R"(unmarshaling jsonrpc message: member "method" is not a string)"},
      {R"({"jsonrpc":"2.0","result":{}})", "invalid request"},
      {R"({"jsonrpc":"2.0","id":1,"error":"bad"})",
       R"(unmarshaling jsonrpc message: member "error" is not an object)"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), "error: " + c.error) << c.text;
}

TEST(AnswerBodyTest, WritesTheIdBackInItsKind) {
  // The members are given as b, a and come out as a, b, while "<&>" stays unescaped.
  EXPECT_EQ(resultBody(Id{std::int64_t{7}}, json::Object{{"b", 1}, {"a", "<&>"}}),
            R"({"jsonrpc":"2.0","id":7,"result":{"a":"<&>","b":1}})");
  EXPECT_EQ(errorBody(Id{std::string("x")}, -32601, "method not found"),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"method not found"}})");
}

}  // namespace
}  // namespace mcp::jsonrpc
