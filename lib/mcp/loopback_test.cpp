// The session over the real HTTP stack (libcurl transport) against the loopback fake
// server: connection reuse, a live event stream, and a server that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/http.h"
#include "lib/mcp/session.h"
#include "lib/os/cancel.h"
#include "lib/os/env.h"
#include "lib/os/interrupt_signals.h"
#include "tests/support/fake_server.h"
#include "tests/support/platform.h"

namespace mcp {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Responder;

constexpr char kInitializeAnswer[] =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25","capabilities":{}}})";
constexpr char kCallAnswer[] = R"({"jsonrpc":"2.0","id":2,"result":{"content":[]}})";

const testsupport::HeaderFields kJson = {{"Content-Type", "application/json"}};

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http::CurlOptions curl;
    curl.environment = os::Environment();  // no proxy between us and the fake server
    auto made = http::newCurlTransport(curl);
    ASSERT_TRUE(made) << made.error().message();
    transport = std::move(*made);
    client = std::make_unique<http::Client>(*transport);
  }

  void expectConnect() {
    server.expect([](const RecordedRequest&, Responder& r) {
      r.respond(200, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s1"}},
                kInitializeAnswer);
    });
    server.expect([](const RecordedRequest&, Responder& r) { r.respond(202); });
  }

  void expectStatus(int status) {
    server.expect([status](const RecordedRequest&, Responder& r) { r.respond(status); });
  }

  std::unique_ptr<Session> connect(std::chrono::milliseconds deadline = 10s,
                                   const os::CancelSource* interruption = nullptr) {
    auto session = Session::connect({.endpoint = server.url() + "/mcp",
                                     .client = {"test-client", "1"},
                                     .http = client.get(),
                                     .deadline = os::systemClock().now() + deadline,
                                     .interruption = interruption});
    EXPECT_TRUE(session) << session.error().message();
    return session ? std::move(*session) : nullptr;
  }

  // "POST initialize" and the like, in the order the server read them.
  std::vector<std::string> exchange() const {
    std::vector<std::string> names;
    for (const RecordedRequest& request : server.requests()) {
      const std::size_t method = request.body.find(R"("method":")");
      std::string name = request.method + " " + request.target;
      if (method != std::string::npos) {
        const std::size_t start = method + 10;
        name += " " + request.body.substr(start, request.body.find('"', start) - start);
      } else if (request.method == "POST") {
        name += " answer";
      }
      names.push_back(name);
    }
    return names;
  }

  FakeServer server;
  std::unique_ptr<http::Transport> transport;
  std::unique_ptr<http::Client> client;
};

TEST_F(LoopbackTest, AWholeSessionUsesOneConnection) {
  expectConnect();
  server.expect([](const RecordedRequest&, Responder& r) { r.respond(200, kJson, kCallAnswer); });
  expectStatus(200);
  {
    auto session = connect();
    ASSERT_TRUE(session);
    auto result = session->callTool("checklist", {});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(json::write(*result), R"({"content":[]})");
  }
  EXPECT_EQ(exchange(),
            (std::vector<std::string>{"POST /mcp initialize", "POST /mcp notifications/initialized",
                                      "POST /mcp tools/call", "DELETE /mcp"}));
  for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.connection, 1);
  EXPECT_TRUE(server.unexpectedRequests().empty());
}

TEST_F(LoopbackTest, AnswersARequestInsideALiveStream) {
  expectConnect();
  server.expect([this](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {{"Content-Type", "text/event-stream"}});
    r.write("data: {\"jsonrpc\":\"2.0\",\"id\":\"q\",\"method\":\"roots/list\"}\n\n");
    // The stream stays open until the client's answer has come in on another connection.
    if (!server.waitForRequests(4, 5s)) return;
    // Not std::string("data: ") + kCallAnswer: GCC 12 wrongly reports that concatenation
    // as out of bounds (-Warray-bounds) when gmock's header comes precompiled.
    r.write("data: " + std::string(kCallAnswer) + "\n\n");
  });
  expectStatus(202);  // the answer to roots/list
  expectStatus(200);  // DELETE
  {
    auto session = connect();
    ASSERT_TRUE(session);
    auto result = session->callTool("checklist", {});
    ASSERT_TRUE(result) << result.error().message();
  }
  EXPECT_EQ(exchange(),
            (std::vector<std::string>{"POST /mcp initialize", "POST /mcp notifications/initialized",
                                      "POST /mcp tools/call", "POST /mcp answer", "DELETE /mcp"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[3].body, R"({"jsonrpc":"2.0","id":"q","result":{"roots":[]}})");
  EXPECT_EQ(requests[3].header("Mcp-Session-Id"), "s1");
}

TEST_F(LoopbackTest, AHangingServerIsLeftAtTheDeadline) {
  expectConnect();
  server.expect([](const RecordedRequest&, Responder& r) { r.hang(); });
  expectStatus(202);  // notifications/cancelled
  expectStatus(200);  // DELETE
  auto session = connect(testsupport::kShortDeadline);
  ASSERT_TRUE(session);
  auto result = session->callTool("checklist", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "context deadline exceeded");
  session->close();
  EXPECT_EQ(exchange(),
            (std::vector<std::string>{"POST /mcp initialize", "POST /mcp notifications/initialized",
                                      "POST /mcp tools/call", "POST /mcp notifications/cancelled",
                                      "DELETE /mcp"}));
}

// The interruption wakes the transport's wait for the answer at once, long before the
// deadline, and before the minute that the transfer loop's poll sleeps when nothing wakes
// it; the notice and the DELETE still go out.
TEST_F(LoopbackTest, AnInterruptionLeavesAHangingCallAndTellsTheService) {
  os::CancelSource interruption;
  expectConnect();
  server.expect([&interruption](const RecordedRequest&, Responder& r) {
    interruption.interrupt(os::kInterruptSignal);  // as a signal handler would, from another thread
    r.hang();
  });
  expectStatus(202);  // notifications/cancelled
  expectStatus(200);  // DELETE
  auto session = connect(1h, &interruption);
  ASSERT_TRUE(session);
  const auto start = std::chrono::steady_clock::now();
  auto result = session->callTool("checklist", {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "interrupted");
  EXPECT_TRUE(result.error().is(base::ErrorKind::interrupted));
  session->close();
  EXPECT_EQ(exchange(),
            (std::vector<std::string>{"POST /mcp initialize", "POST /mcp notifications/initialized",
                                      "POST /mcp tools/call", "POST /mcp notifications/cancelled",
                                      "DELETE /mcp"}));
  EXPECT_EQ(
      server.requests().at(3).body,
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"interrupted","requestId":2}})");
  server.releaseHangs();
}

}  // namespace
}  // namespace mcp
