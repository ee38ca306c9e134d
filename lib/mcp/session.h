// The client side of one MCP session over the streamable HTTP transport: initialize,
// notifications/initialized, tool calls, and the DELETE that ends the session.
//
// Everything runs on the caller's thread. While a request waits for its answer in an
// event stream, the requests that the service sends in that stream (ping, roots/list,
// ...) are answered with POSTs of their own, so the HTTP transport must allow several
// exchanges at once. No standalone stream is opened and broken streams are never
// resumed. Only initialize, notifications/initialized and the DELETE are ever sent
// twice, and only when the kept-alive connection they went out on was found closed
// before any answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/json/json.h"
#include "lib/mcp/jsonrpc.h"
#include "lib/os/cancel.h"
#include "lib/os/clock.h"

namespace mcp {

namespace sse {
class EventReader;
}

// Who the client is, as initialize tells the service ("clientInfo").
struct Implementation {
  std::string name;
  std::string version;
};

struct SessionOptions {
  std::string endpoint;          // every request goes to this URL
  Implementation client;         // sent with initialize
  http::Client* http = nullptr;  // not owned; must outlive the session
  // Covers connecting and every tool call, including the reading of answer streams
  // and the answers to the service's requests; not the cancellation notice or closing.
  http::Deadline deadline = http::kNoDeadline;
  // Covers what the deadline covers, and gives it up as soon as it comes; also ends
  // closing's wait for the DELETE when it comes while closing. Not owned; nullptr:
  // nothing interrupts the session.
  const os::CancelSource* interruption = nullptr;
  // The own limit of the notifications/cancelled sent when a tool call's deadline
  // passes or the call is interrupted.
  std::chrono::milliseconds cancelNoticeLimit{5000};
  // How long closing waits for the DELETE; nothing else would bound it.
  std::chrono::milliseconds closeLimit{5000};
  // What the session reads the time from and waits on. `deadline` is a time of it, as are
  // the deadlines of the requests it sends, so `http`'s transport must read the same
  // clock. Not owned; must outlive the session.
  const os::Clock* clock = &os::systemClock();
};

class Session {
 public:
  // Sends initialize (offering protocol version "2025-11-25" and the roots capability)
  // and, once the answer is accepted, notifications/initialized. On failure the session
  // has already been closed. Fails when initialize fails or is answered with a protocol
  // version the client does not speak, when notifications/initialized is refused, when
  // the deadline passes (kind deadline) or when the interruption comes (kind
  // interrupted). A 404 to a request without a session id, which says that nothing
  // answers at the endpoint, is of kind notFound.
  static base::Result<std::unique_ptr<Session>> connect(SessionOptions options);

  ~Session();  // closes
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One tools/call with `arguments` (written with sorted keys). Gives the "result"
  // member of the answer unread (null when it has none). Fails when the request fails,
  // when the deadline passes (kind deadline) or when the interruption comes (kind
  // interrupted); for these two the service is sent notifications/cancelled with the
  // error's text as the reason, and the notice's own error is added on a line of its own
  // when it could not be delivered.
  base::Result<json::Value> callTool(std::string_view name, const json::Object& arguments);

  // Sends DELETE when the service gave the session an id and did not answer 404; its
  // outcome is disregarded, and an interruption that comes meanwhile ends the wait. Runs once;
  // later calls do nothing, and callTool then fails without sending anything.
  void close();

 private:
  explicit Session(SessionOptions options);

  base::Status initialize();
  // When a request is given up.
  struct Limit {
    http::Deadline deadline;
    const os::CancelSource* interruption;
  };
  // The limit of connecting and calling: the session's deadline and interruption.
  Limit callLimit() const { return {options_.deadline, options_.interruption}; }

  base::Result<json::Value> request(std::int64_t id, std::string_view method,
                                    const jsonrpc::ParamsWriter& params);
  base::Status notify(std::string_view method, const jsonrpc::ParamsWriter& params, Limit limit);
  base::Result<http::Response> post(std::string_view method, std::string body, Limit limit);
  base::Status checkStatus(std::string_view summary, int status);
  base::Status adoptSessionId(const http::Headers& headers);

  base::Result<json::Value> awaitAnswer(std::string_view method, std::int64_t id,
                                        http::Response& response);
  base::Result<json::Value> readJsonAnswer(std::string_view summary, std::int64_t id,
                                           http::Response& response);
  base::Result<json::Value> readStreamAnswer(std::string_view summary, std::int64_t id,
                                             http::Body& body);
  base::Error streamEndedEarly(std::string_view summary, const sse::EventReader& reader,
                               bool carriedEventId);
  // The outcome of the request `id` when `message` answers it; nullopt otherwise.
  std::optional<base::Result<json::Value>> handleMessage(jsonrpc::Message&& message,
                                                         std::int64_t id);
  void answerServiceRequest(const jsonrpc::Message& request);

  // The session's headers, which only the service's own origin may see.
  void setSessionHeaders(http::Request& request) const;
  base::Error fail(base::Error error);

  SessionOptions options_;
  std::int64_t nextId_ = 1;
  std::string sessionId_;        // set by the first answer that carries one
  std::string protocolVersion_;  // set once initialize is accepted
  bool gone_ = false;            // the service answered 404: there is nothing to delete
  bool closed_ = false;
  std::optional<base::Error> failure_;  // the first failure that broke the session
};

}  // namespace mcp
