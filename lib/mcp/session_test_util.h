// What the session tests share: replies of a scripted service in short, and a Service
// that runs one session against them on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/testing/scripted_transport.h"
#include "lib/mcp/jsonrpc.h"
#include "lib/mcp/session.h"
#include "lib/os/testing/fake_clock.h"

namespace mcp::session_testing {

using http::testing::Reply;
using HeaderList = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

inline constexpr char kEndpoint[] = "http://service.test/mcp";

// `result` is pasted in as raw JSON, neither quoted nor checked, so it must be a complete value:
// answerJson(2, "{}") gives {"jsonrpc":"2.0","id":2,"result":{}}.
inline std::string answerJson(int id, std::string_view result) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + std::string(result) +
         "}";
}

// The id is fixed at 1, so this answers only a request that was sent with id 1.
inline std::string initializeAnswer(std::string_view version) {
  return answerJson(
      1, R"({"protocolVersion":")" + std::string(version) +
             R"(","capabilities":{"tools":{}},"serverInfo":{"name":"s","version":"1"}})");
}

// An empty content type leaves the header out rather than sending it empty. The chunks stay
// separate, so a test decides where the body is split.
inline Reply typed(std::string_view contentType, std::vector<std::string> chunks) {
  Reply reply;
  if (!contentType.empty()) reply.headers.push_back({"Content-Type", std::string(contentType)});
  reply.chunks = std::move(chunks);
  return reply;
}

// The body goes out as one chunk. Without a session id there is no Mcp-Session-Id header at all.
inline Reply json(std::string body, std::string sessionId = "") {
  Reply reply = typed("application/json", {std::move(body)});
  if (!sessionId.empty()) reply.headers.push_back({"Mcp-Session-Id", std::move(sessionId)});
  return reply;
}

inline Reply stream(std::vector<std::string> chunks) {
  return typed("text/event-stream", std::move(chunks));
}

// Sets neither a content type nor chunks, which suits replies where the status code alone matters.
inline Reply status(int code, std::string sessionId = "") {
  Reply reply;
  reply.status = code;
  if (!sessionId.empty()) reply.headers.push_back({"Mcp-Session-Id", std::move(sessionId)});
  return reply;
}

inline base::Error deadlineError() {
  return base::Error("context deadline exceeded", base::ErrorKind::deadline);
}

inline base::Error interruptedError() {
  return base::Error("interrupted", base::ErrorKind::interrupted);
}

inline Reply failedSend(base::Error error) {
  Reply reply;
  reply.sendError = std::move(error);
  return reply;
}

// What the service sees of a connect that succeeds, with the session id "s1".
inline std::vector<Reply> connectReplies(std::string_view version = "2025-11-25") {
  // The order matters: the first reply answers the initialize request, and the 202 acknowledges
  // the message that follows it. The default version and "s1" are the values that kSessionHeaders
  // repeats.
  return {json(initializeAnswer(version), "s1"), status(202)};
}

// The replies of `second` follow those of `first`, so concat(connectReplies(), {status(404)})
// scripts three replies, the 404 last.
inline std::vector<Reply> concat(std::vector<Reply> first, std::vector<Reply> second) {
  for (Reply& reply : second) first.push_back(std::move(reply));
  return first;
}

// Keeps the order of the fields and any repeated names, so comparing two lists also notices a
// header that moved or was sent twice.
inline HeaderList listOf(const http::Headers& headers) {
  HeaderList list;
  for (const auto& field : headers.fields()) list.emplace_back(field.name, field.value);
  return list;
}

// A scripted service for one session; on destruction it checks that every reply was
// asked for and every body it handed out was closed.
struct Service {
  explicit Service(std::vector<Reply> replies) {
    for (Reply& reply : replies) transport.script(std::move(reply));
  }
  // The members are still alive while this body runs, so the transport can be asked. Both checks
  // use EXPECT, so one failing does not hide the other.
  ~Service() {
    EXPECT_EQ(transport.unusedReplies(), 0u) << "replies that no request asked for";
    EXPECT_TRUE(transport.allBodiesClosed()) << "a response body was left open";
  }

  // Deadlines are times of `clock`: ten seconds from now unless a test sets its own.
  SessionOptions options() { return options(clock.now() + 10s); }
  // The options point at this object's client and clock, so neither they nor a session still using
  // them may outlive the Service.
  SessionOptions options(http::Deadline deadline, const os::CancelSource* interruption = nullptr) {
    return SessionOptions{.endpoint = kEndpoint,
                          .client = {"brindlecove-cli", "bb70a74b"},
                          .http = &client,
                          .deadline = deadline,
                          .interruption = interruption,
                          .clock = &clock};
  }

  std::unique_ptr<Session> connect() { return connect(clock.now() + 10s); }
  std::unique_ptr<Session> connect(http::Deadline deadline,
                                   const os::CancelSource* interruption = nullptr) {
    auto session = Session::connect(options(deadline, interruption));
    // The message is built only when the check fails, so error() is never called on a session that
    // did connect. The test goes on after a failure, with nullptr as the result.
    EXPECT_TRUE(session) << session.error().message();
    return session ? std::move(*session) : nullptr;
  }

  // Each request in short: "DELETE", the method of a POSTed message, or "answer".
  std::vector<std::string> exchange() const {
    std::vector<std::string> names;
    for (const http::Request& request : transport.requests()) {
      // Every body is parsed, but the outcome counts only for a POST; a request with another
      // method is listed by that method whatever its body holds.
      auto message = jsonrpc::readMessage(request.body);
      if (request.method != "POST") {
        names.push_back(request.method);
      } else if (!message) {
        names.push_back("unreadable POST");
      } else {
        // A message without a method is a reply to the service:
        // {"jsonrpc":"2.0","id":3,"result":{}} is listed as "answer".
        names.push_back(message->method.empty() ? "answer" : message->method);
      }
    }
    return names;
  }

  // Counts from zero in the order of sending; at() throws for an index past the last request.
  const http::Request& request(std::size_t index) const { return transport.requests().at(index); }

  // Must stay above `client`, which is constructed from it: members are initialized in the order
  // they are declared.
  http::testing::ScriptedTransport transport;
  http::Client client{transport};
  os::testing::FakeClock clock;  // the session's; waits take no time
};

// Gives text for either outcome, so a test that expects an error and gets the result {} shows "no
// error, result {}" instead of reading an error that is not there.
inline std::string errorOf(const base::Result<json::Value>& result) {
  return result ? "no error, result " + json::write(*result) : result.error().message();
}

inline const HeaderList kPostHeaders = {{"Content-Type", "application/json"},
                                        {"Accept", "application/json, text/event-stream"}};
// Matches what connectReplies() hands out by default; a test that connects with another version
// needs its own list.
inline const HeaderList kSessionHeaders = {{"Mcp-Protocol-Version", "2025-11-25"},
                                           {"Mcp-Session-Id", "s1"}};

// Works on a copy, leaving the shared constant alone. The two session headers come after the two
// POST headers, and a comparison with listOf() depends on that order.
inline HeaderList postInSession() {
  HeaderList list = kPostHeaders;
  list.insert(list.end(), kSessionHeaders.begin(), kSessionHeaders.end());
  return list;
}

}  // namespace mcp::session_testing
