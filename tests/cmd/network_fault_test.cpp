// run() when the network breaks between the program and the service, or the service
// cannot be reached at all: a name that does not resolve, a port that refuses, a proxy
// that resets, cuts or closes the connection at each point of the session, or answers a
// TLS client as a plain server or with a TLS alert. Each case shows the exit code, the
// verdict on the tool that ends every failure (not sent, or may have run), how many
// tools/call requests reached the service (never two), whether the closing DELETE
// arrived, and that the message is the program's own, with none of libcurl's words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/main.h"
#include "lib/http/testing/libcurl_phrases.h"
#include "tests/cmd/fake_service.h"
#include "tests/cmd/program_test_util.h"
#include "tests/support/fake_server.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/socket.h"
#include "tests/support/temp_dir.h"

namespace brindlecove {
namespace {

using testsupport::FakeServer;
using testsupport::Fault;
using testsupport::FaultProxy;
using testsupport::FaultRule;
using testsupport::RecordedRequest;
using testsupport::Responder;
using namespace std::chrono_literals;

constexpr std::string_view kToolResult = R"({"content":[{"type":"text","text":"ran"}]})";

// How the service answers tools/call: JSON, JSON in a chunked body, an event stream, or a
// 303 to another URL.
enum class AnswerForm { json, chunkedJson, eventStream, seeOther };

// How the service answers: by the form above, and with an error status in place of the
// answer to initialize when `initializeStatus` is set.
struct Service {
  AnswerForm form = AnswerForm::json;
  int initializeStatus = 0;
};

// Answers every request of a session by what it is, whatever reaches the server in
// whatever order: a fault may keep a request away or bring it twice.
void serveSession(FakeServer& server, Service service) {
  server.setFallback([service](const RecordedRequest& request, Responder& r) {
    const testsupport::HeaderField session{"Mcp-Session-Id", std::string(fakeservice::kSessionId)};
    if (request.method == "DELETE") {
      r.respond(200);
    } else if (request.body.find(R"("method":"initialize")") != std::string::npos) {
      if (service.initializeStatus != 0) {
        r.respond(service.initializeStatus);
        return;
      }
      r.respond(200, {{"Content-Type", "application/json"}, session},
                R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25"}})");
    } else if (request.body.find(R"("method":"tools/call")") == std::string::npos) {
      r.respond(202);
    } else if (service.form == AnswerForm::seeOther) {
      r.respond(303, {{"Location", "/mcp/elsewhere"}}, "");
    } else if (service.form != AnswerForm::eventStream) {
      const std::string answer =
          R"({"jsonrpc":"2.0","id":2,"result":)" + std::string(kToolResult) + "}";
      const testsupport::HeaderFields head = {{"Content-Type", "application/json"}, session};
      if (service.form == AnswerForm::json) {
        r.respond(200, head, answer);
      } else {
        r.startChunked(200, head);
        r.write(answer);
      }
    } else {
      // A long comment first, so that a cut inside the stream comes before the answer.
      r.startChunked(200, {{"Content-Type", "text/event-stream"}, session});
      r.write(": " + std::string(2000, '.') + "\n\n");
      r.write("data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":" + std::string(kToolResult) +
              "}\n\n");
    }
  });
}

// Where BRINDLECOVE_URL points: the fault proxy, the fault proxy's plain port with an
// https:// address, a name that this machine itself answers as unknown (c-ares knows
// no .onion name, RFC 7686, and asks no server about one), or a port that refuses.
enum class Target { proxy, proxyOverTls, unknownName, refusingPort };

std::string originOf(Target target, const FaultProxy& proxy, int refusingPort) {
  switch (target) {
    case Target::proxy:
      return proxy.url();
    case Target::proxyOverTls:
      return "https://" + proxy.url().substr(std::string_view("http://").size());
    case Target::unknownName:
      return "http://brindlecove.onion";
    case Target::refusingPort:
      break;
  }
  return "http://127.0.0.1:" + std::to_string(refusingPort);
}

enum class Verdict { none, notSent, mayHaveRun };

struct FaultCase {
  std::string name;
  Target target;
  std::vector<FaultRule> rules;
  Service service;
  int code;
  Verdict verdict;
  int toolCallsServed;
  bool deleteArrived;
  std::string errContains = "";  // a part of standard error, besides the verdict
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

std::size_t countRequests(const std::vector<RecordedRequest>& requests, std::string_view marker) {
  return std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& r) {
    return r.method == marker || r.body.find(marker) != std::string::npos;
  });
}

std::string verdictLine(Verdict verdict) {
  return std::string(verdict == Verdict::notSent ? kNotSent : kMayHaveRun) + "\n";
}

class NetworkFault : public testing::TestWithParam<FaultCase> {};

TEST_P(NetworkFault, EndsWithTheVerdictOnTheTool) {
  const FaultCase& c = GetParam();
  FakeServer server;
  serveSession(server, c.service);
  FaultProxy proxy(server.port(), c.rules);
  const testsupport::BoundSocket refusing = testsupport::bindLoopback(/*listening=*/false);
  const std::string origin = originOf(c.target, proxy, refusing.port);

  // A trust store of its own, empty: the TLS cases fail before any certificate is seen.
  const testsupport::TempDir trusted("network_fault_test");
  os::Environment env;
  env.set("BRINDLECOVE_URL", origin);
  env.set("SSL_CERT_DIR", trusted.path().string());
  std::ostringstream out, err;
  const std::vector<std::string> args = {"--token", "tok", "about"};
  const int code = run(Context{.env = env, .callDeadline = 600s}, args, out, err);
  testsupport::closeSocket(refusing.socket);

  EXPECT_EQ(proxy.unusedRules(), 0u) << "a fault was never applied";
  EXPECT_EQ(code, c.code) << err.str();
  const std::string stderrText = err.str();
  if (c.verdict == Verdict::none) {
    EXPECT_EQ(stderrText, "");
  } else {
    EXPECT_THAT(stderrText, testing::EndsWith("\n" + verdictLine(c.verdict)));
    const Verdict other = c.verdict == Verdict::notSent ? Verdict::mayHaveRun : Verdict::notSent;
    EXPECT_THAT(stderrText, testing::Not(testing::HasSubstr(verdictLine(other))));
  }
  EXPECT_THAT(stderrText, testing::HasSubstr(c.errContains));
  EXPECT_EQ(http::testing::libcurlPhraseIn(stderrText), "") << stderrText;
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

// A fault of the next connection, whatever it carries.
FaultRule onConnection(Fault fault) { return {"", fault, 0}; }

#ifdef _WIN32
// Wine hands a reset of a connection that waits for an answer to the program as the end
// of the stream, so there the reset reads as the close it looks like; a reset as the
// connection is accepted reads as either, by timing. Its Schannel reports a TLS alert as
// an internal error.
constexpr const char* kResetAwaitingAnswerText = "closed a kept-alive connection without answering";
constexpr const char* kResetAtAcceptText = "";
constexpr const char* kTlsAlertText = "TLS handshake failed";
#else
constexpr const char* kResetAwaitingAnswerText =
    "was reset before any answer (by the service or by something in between";
constexpr const char* kResetAtAcceptText = "was reset";
constexpr const char* kTlsAlertText = "refused the TLS handshake";
#endif

const Service kJson{};
const Service kEventStream{.form = AnswerForm::eventStream};

// Columns: the name, where the program is pointed, the faults, the service; then the exit
// code, the verdict, how many tools/call the service counted and whether the DELETE
// arrived, and a part of the message.
// clang-format off
std::vector<FaultCase> faultCases() {
  std::vector<FaultCase> cases = {
        // Nothing reaches the service: the verdict is "not sent".
        FaultCase{"ConnectionRefused", Target::refusingPort, {}, kJson,
                  1, Verdict::notSent, 0, false, "refused the connection"},
        FaultCase{"ResetAtAccept", Target::proxy, {onConnection(Fault::resetOnAccept)}, kJson,
                  1, Verdict::notSent, 0, false, kResetAtAcceptText},
        FaultCase{"TlsAlert", Target::proxyOverTls, {onConnection(Fault::tlsAlert)}, kJson,
                  1, Verdict::notSent, 0, false, kTlsAlertText},
        FaultCase{"HttpsToAPlainServerThatCloses", Target::proxyOverTls,
                  {onConnection(Fault::closeOnFirstBytes)}, kJson,
                  1, Verdict::notSent, 0, false, "closed the connection during the TLS handshake"},
        FaultCase{"InitializeUnauthorized", Target::proxy, {}, {.initializeStatus = 401},
                  1, Verdict::notSent, 0, false, R"(sending "initialize": Unauthorized)"},
        FaultCase{"InitializeUnavailable", Target::proxy, {}, {.initializeStatus = 503},
                  1, Verdict::notSent, 0, false, "Service Unavailable"},
        // A new connection that breaks is not tried again, only a kept-alive one found
        // closed: the connect fails, and no tool call is made.
        FaultCase{"ResetBeforeInitialize", Target::proxy, {on("initialize", Fault::resetBeforeRequest)},
                  kJson, 1, Verdict::notSent, 0, false, "connect to http://127.0.0.1:"},
        // The service closes without answering notifications/initialized, on the kept-alive
        // connection and again on the new one it is sent on once more.
        FaultCase{"InitializedUnanswered", Target::proxy,
                  {on("notifications/initialized", Fault::cutAnswer),
                   on("notifications/initialized", Fault::cutAnswer)}, kJson,
                  1, Verdict::notSent, 0, true, "closed the connection without answering"},
        // The service goes away before the tool call: nothing of it can leave.
        FaultCase{"ServiceGoneBeforeToolCall", Target::proxy,
                  {on("notifications/initialized", Fault::goAway)}, kJson,
                  1, Verdict::notSent, 0, false, "refused the connection"},

        // tools/call left: the verdict is "may have run".
        FaultCase{"ResetBeforeToolCallReachesTheService", Target::proxy,
                  {on("tools/call", Fault::resetBeforeRequest)}, kJson,
                  1, Verdict::mayHaveRun, 0, true},
        FaultCase{"ResetWhileTheServiceAnswers", Target::proxy,
                  {on("tools/call", Fault::resetAwaitingAnswer)}, kJson,
                  1, Verdict::mayHaveRun, 1, true, kResetAwaitingAnswerText},
        FaultCase{"ResetInTheMiddleOfTheAnswer", Target::proxy,
                  {on("tools/call", Fault::resetInAnswer, 150)}, kJson,
                  1, Verdict::mayHaveRun, 1, true},
        // A kept-alive connection closed as the next request arrives, without
        // "Connection: close": tools/call went out on it, and nothing can tell whether
        // the service read it.
        FaultCase{"ClosedAfterInitialized", Target::proxy,
                  {on("notifications/initialized", Fault::closeAfterAnswer)}, kJson,
                  1, Verdict::mayHaveRun, 0, true,
                  "closed a kept-alive connection without answering"},
        FaultCase{"StatusLineThenClosedInTheHead", Target::proxy,
                  {on("tools/call", Fault::cutAnswer, 20)}, kJson,
                  1, Verdict::mayHaveRun, 1, true, "was cut off inside its head"},
        FaultCase{"JsonAnswerCutOff", Target::proxy, {on("tools/call", Fault::cutAnswer, 150)},
                  kJson, 1, Verdict::mayHaveRun, 1, true, "was cut off after 150 bytes"},
        FaultCase{"EventStreamCutOff", Target::proxy, {on("tools/call", Fault::cutAnswer, 1000)},
                  kEventStream, 1, Verdict::mayHaveRun, 1, true,
                  "request terminated without response"},
        FaultCase{"BadChunkSize", Target::proxy, {on("tools/call", Fault::badChunkSize)},
                  {.form = AnswerForm::chunkedJson}, 1, Verdict::mayHaveRun, 1, true,
                  "is malformed (broken chunked encoding after "},
        // A 303 to a POST says that it was dealt with, and must not turn into a GET.
        FaultCase{"SeeOtherOnToolCall", Target::proxy, {}, {.form = AnswerForm::seeOther},
                  1, Verdict::mayHaveRun, 1, true,
                  "redirected by 303 See Other to \"http://127.0.0.1:"},

        // The call succeeds: a fault after the answer, or a closed kept-alive connection
        // that an opening request or the DELETE is sent again over.
        FaultCase{"ResetAfterTheAnswer", Target::proxy, {on("DELETE", Fault::resetBeforeRequest)},
                  kJson, 0, Verdict::none, 1, true},
        FaultCase{"ClosedAfterInitialize", Target::proxy, {on("initialize", Fault::closeAfterAnswer)},
                  kJson, 0, Verdict::none, 1, true},
        FaultCase{"ClosedAfterToolCall", Target::proxy, {on("tools/call", Fault::closeAfterAnswer)},
                  kJson, 0, Verdict::none, 1, true},
        FaultCase{"ClosedAfterToolCallStream", Target::proxy,
                  {on("tools/call", Fault::closeAfterAnswer)}, kEventStream,
                  0, Verdict::none, 1, true},
        FaultCase{"ClosedAfterDelete", Target::proxy, {on("DELETE", Fault::closeAfterAnswer)},
                  kJson, 0, Verdict::none, 1, true},
  };
#ifndef _WIN32
  // Windows resolves names through the system, which would ask a DNS server.
  cases.push_back(FaultCase{"NameDoesNotResolve", Target::unknownName, {}, kJson,
                            1, Verdict::notSent, 0, false,
                            "host name brindlecove.onion does not resolve"});
#endif
  return cases;
}
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, NetworkFault, testing::ValuesIn(faultCases()),
                         [](const auto& info) { return info.param.name; });

// A small request leaves in one write (one TCP segment, one TLS record): its head and
// body arrive together.
TEST(OneWritePerRequest, EachRequestArrivesInOneRead) {
  FakeServer server;
  serveSession(server, kJson);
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

// A service that ends the kept-alive connection right after answering
// notifications/initialized, without "Connection: close". When its close has arrived by
// the time tools/call is about to go out, tools/call goes out on a new connection and the
// call succeeds. When the close comes after tools/call was written, the service closed
// with the request unread, which nothing tells apart from a service that read it and
// then broke: the call fails with "may have run", and tools/call is not sent again.
// Which of the two happens depends on how soon the close follows the answer, so the runs
// are repeated and each is held to what is true of it.
TEST(ClosedRightAfterInitialized, ToolCallGoesOutOnceOnAConnectionStillOpen) {
  constexpr int kRuns = 20;
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    FakeServer server;
    serveSession(server, kJson);
    FaultProxy proxy(server.port(),
                     {on("notifications/initialized", Fault::closeRightAfterAnswer)});
    os::Environment env;
    env.set("BRINDLECOVE_URL", proxy.url());
    std::ostringstream out, err;
    const std::vector<std::string> args = {"--token", "tok", "about"};
    const int code = run(Context{.env = env, .callDeadline = 600s}, args, out, err);
    const std::size_t served = countRequests(server.requests(), R"("method":"tools/call")");
    if (code == 0) {
      EXPECT_EQ(err.str(), "");
      EXPECT_EQ(served, 1u);
    } else {
      ++failures;
      EXPECT_EQ(code, 1);
      EXPECT_THAT(err.str(), testing::HasSubstr("closed a kept-alive connection without answering "
                                                "(the request is not sent again)\n" +
                                                std::string(kMayHaveRun) + "\n"));
      EXPECT_EQ(served, 0u);
    }
  }
  testing::Test::RecordProperty("failures", failures);
}

}  // namespace
}  // namespace brindlecove
