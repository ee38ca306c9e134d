// run() when the network breaks between the program and the service: a proxy resets,
// cuts or closes the connection at each point of the session. Each case shows the exit
// code, what the message tells about the tool (not sent, may have run, or nothing when
// the service answered), how many tools/call requests reached the service (never two)
// and whether the closing DELETE arrived.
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
using testsupport::Fault;
using testsupport::FaultProxy;
using testsupport::FaultRule;
using testsupport::RecordedRequest;
using testsupport::Responder;
using namespace std::chrono_literals;

constexpr std::string_view kNotSent = "The tool call was not sent, so the tool did not run.";
constexpr std::string_view kMayHaveRun =
    "The service may have run the tool: check the result before running the command again.";

constexpr std::string_view kToolResult = R"({"content":[{"type":"text","text":"ran"}]})";

// How the service answers tools/call: JSON, an event stream, or a 303 to another URL.
enum class AnswerForm { json, eventStream, seeOther };

// Answers every request of a session by what it is, whatever reaches the server in
// whatever order: a fault may keep a request away or bring it twice.
void serveSession(FakeServer& server, AnswerForm form) {
  server.setFallback([form](const RecordedRequest& request, Responder& r) {
    const testsupport::HeaderField session{"Mcp-Session-Id", std::string(fakeservice::kSessionId)};
    if (request.method == "DELETE") {
      r.respond(200);
    } else if (request.body.find(R"("method":"initialize")") != std::string::npos) {
      r.respond(200, {{"Content-Type", "application/json"}, session},
                R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25"}})");
    } else if (request.body.find(R"("method":"tools/call")") == std::string::npos) {
      r.respond(202);
    } else if (form == AnswerForm::seeOther) {
      r.respond(303, {{"Location", "/mcp/elsewhere"}}, "");
    } else if (form == AnswerForm::json) {
      r.respond(200, {{"Content-Type", "application/json"}, session},
                R"({"jsonrpc":"2.0","id":2,"result":)" + std::string(kToolResult) + "}");
    } else {
      // A long comment first, so that a cut inside the stream comes before the answer.
      r.startChunked(200, {{"Content-Type", "text/event-stream"}, session});
      r.write(": " + std::string(2000, '.') + "\n\n");
      r.write("data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":" + std::string(kToolResult) +
              "}\n\n");
    }
  });
}

enum class Note { none, notSent, mayHaveRun };

struct FaultCase {
  std::string name;
  std::vector<FaultRule> rules;
  AnswerForm form = AnswerForm::json;
  int code;
  Note note;
  int toolCallsServed;
  bool deleteArrived;
  std::string errContains = "";  // a part of standard error, besides the note
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

std::size_t countRequests(const std::vector<RecordedRequest>& requests, std::string_view marker) {
  return std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& r) {
    return r.method == marker || r.body.find(marker) != std::string::npos;
  });
}

class NetworkFault : public testing::TestWithParam<FaultCase> {};

TEST_P(NetworkFault, SaysWhetherTheToolMayHaveRun) {
  const FaultCase& c = GetParam();
  FakeServer server;
  serveSession(server, c.form);
  FaultProxy proxy(server.port(), c.rules);

  os::Environment env;
  env.set("BRINDLECOVE_URL", proxy.url());
  std::ostringstream out, err;
  const std::vector<std::string> args = {"--token", "tok", "about"};
  const int code = run(Context{.env = env, .callDeadline = 600s}, args, out, err);

  EXPECT_EQ(proxy.unusedRules(), 0u) << "a fault was never applied";
  EXPECT_EQ(code, c.code) << err.str();
  const std::string stderrText = err.str();
  EXPECT_EQ(stderrText.find(kNotSent) != std::string::npos, c.note == Note::notSent) << stderrText;
  EXPECT_EQ(stderrText.find(kMayHaveRun) != std::string::npos, c.note == Note::mayHaveRun)
      << stderrText;
  // The note ends the message.
  if (c.note == Note::notSent) {
    EXPECT_TRUE(stderrText.ends_with(std::string(kNotSent) + "\n"));
  }
  if (c.note == Note::mayHaveRun) {
    EXPECT_TRUE(stderrText.ends_with(std::string(kMayHaveRun) + "\n"));
  }
  EXPECT_THAT(stderrText, testing::HasSubstr(c.errContains));
  EXPECT_EQ(out.str().empty(), c.code != 0);

  const auto requests = server.requests();
  EXPECT_EQ(countRequests(requests, R"("method":"tools/call")"),
            static_cast<std::size_t>(c.toolCallsServed));
  EXPECT_EQ(countRequests(requests, "DELETE") > 0, c.deleteArrived);
  EXPECT_EQ(countRequests(requests, "GET"), 0u) << "a redirect was followed as a GET";
}

FaultRule on(std::string request, Fault fault, std::size_t answerBytes = 0) {
  return {std::move(request), fault, answerBytes};
}

#ifdef _WIN32
// Wine hands a reset of a connection that waits for an answer to the program as the end
// of the stream, so there the reset reads as the close it looks like.
constexpr const char* kResetAwaitingAnswerText = "closed a kept-alive connection without answering";
#else
constexpr const char* kResetAwaitingAnswerText =
    "was reset before any answer (by the service or by something in between";
#endif

// Columns: the fault, how tools/call is answered, then the exit code, the note, how many
// tools/call the service counted and whether the DELETE arrived, and a part of the message.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkFault,
    testing::Values(
        // Resets around tools/call.
        FaultCase{"ResetBeforeToolCallReachesTheService", {on("tools/call", Fault::resetBeforeRequest)},
                  AnswerForm::json, 1, Note::mayHaveRun, 0, true},
        FaultCase{"ResetWhileTheServiceAnswers", {on("tools/call", Fault::resetAwaitingAnswer)},
                  AnswerForm::json, 1, Note::mayHaveRun, 1, true, kResetAwaitingAnswerText},
        FaultCase{"ResetInTheMiddleOfTheAnswer", {on("tools/call", Fault::resetInAnswer, 150)},
                  AnswerForm::json, 1, Note::mayHaveRun, 1, true},
        FaultCase{"ResetAfterTheAnswer", {on("DELETE", Fault::resetBeforeRequest)},
                  AnswerForm::json, 0, Note::none, 1, true},
        // A new connection that breaks is not tried again, only a kept-alive one found
        // closed: the connect fails, and no tool call is made.
        FaultCase{"ResetBeforeInitialize", {on("initialize", Fault::resetBeforeRequest)},
                  AnswerForm::json, 1, Note::none, 0, false, "connect to http://127.0.0.1:"},
        // A kept-alive connection closed right after a complete answer, without
        // "Connection: close": the next request meets a closed connection.
        FaultCase{"ClosedAfterInitialize", {on("initialize", Fault::closeAfterAnswer)},
                  AnswerForm::json, 0, Note::none, 1, true},
        FaultCase{"ClosedAfterInitialized", {on("notifications/initialized", Fault::closeAfterAnswer)},
                  AnswerForm::json, 1, Note::mayHaveRun, 0, true,
                  "closed a kept-alive connection without answering"},
        FaultCase{"ClosedAfterToolCall", {on("tools/call", Fault::closeAfterAnswer)},
                  AnswerForm::json, 0, Note::none, 1, true},
        FaultCase{"ClosedAfterToolCallStream", {on("tools/call", Fault::closeAfterAnswer)},
                  AnswerForm::eventStream, 0, Note::none, 1, true},
        FaultCase{"ClosedAfterDelete", {on("DELETE", Fault::closeAfterAnswer)},
                  AnswerForm::json, 0, Note::none, 1, true},
        // The service goes away before the tool call: nothing of it can leave.
        FaultCase{"ServiceGoneBeforeToolCall", {on("notifications/initialized", Fault::goAway)},
                  AnswerForm::json, 1, Note::notSent, 0, false, "refused the connection"},
        // An answer cut off.
        FaultCase{"EventStreamCutOff", {on("tools/call", Fault::cutAnswer, 1000)},
                  AnswerForm::eventStream, 1, Note::mayHaveRun, 1, true,
                  "request terminated without response"},
        FaultCase{"JsonAnswerCutOff", {on("tools/call", Fault::cutAnswer, 150)},
                  AnswerForm::json, 1, Note::mayHaveRun, 1, true, "was cut off after 150 bytes"},
        // A redirect that would turn the call into a GET fails at once.
        FaultCase{"SeeOtherOnToolCall", {},
                  AnswerForm::seeOther, 1, Note::none, 1, true,
                  "redirected by 303 See Other to \"http://127.0.0.1:"}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// A small request leaves in one write (one TCP segment, one TLS record): its head and
// body arrive together.
TEST(OneWritePerRequest, EachRequestArrivesInOneRead) {
  FakeServer server;
  serveSession(server, AnswerForm::json);
  FaultProxy proxy(server.port(), {});
  os::Environment env;
  env.set("BRINDLECOVE_URL", proxy.url());
  std::ostringstream out, err;
  const std::vector<std::string> args = {"--token", "tok", "about"};
  ASSERT_EQ(run(Context{.env = env, .callDeadline = 600s}, args, out, err), 0) << err.str();
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) EXPECT_EQ(request.receives, 1) << request.request;
}

}  // namespace
}  // namespace brindlecove
