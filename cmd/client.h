// Reaching the service: bearer authorisation, the one tool call of a run (client.cpp),
// printing the tool's result (client_output.cpp) and the trace of the exchanges
// (client_trace.cpp). The spinner shown meanwhile is client_spinner.h.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/json/json.h"
#include "lib/mcp/result.h"
#include "lib/os/cancel.h"
#include "lib/os/clock.h"
#include "lib/os/env.h"

namespace brindlecove {

// Puts "Authorization: Bearer <token>" on every request to the service's origin
// (scheme, host and port of the endpoint) and hands each request on to `base`.
// Requests elsewhere (only a redirect makes them) go on without the header. The
// caller's request is copied, never changed. An empty token adds nothing.
class BearerTransport : public http::Transport {
 public:
  BearerTransport(std::string token, std::string endpoint, http::Transport& base);
  base::Result<http::Response> roundTrip(const http::Request& request) override;

 private:
  std::string token_;
  std::optional<http::Origin> origin_;
  http::Transport& base_;
};

struct CallOptions {
  std::chrono::milliseconds deadline{120000};    // connecting and calling together
  std::chrono::milliseconds cancelNotice{5000};  // the cancellation notice's own limit
  std::chrono::milliseconds closeLimit{5000};    // how long closing waits for the DELETE
  // Where the proxy variables are read; nullptr reads the process's own environment.
  const os::Environment* environment = nullptr;
  // When set, SIGINT and SIGTERM interrupt the call while it runs: the service is told
  // that the call was abandoned and the session is closed, each within its usual
  // limit, and the call fails with "interrupted" (kind interrupted). A signal that
  // comes while the session closes after the call only ends the wait for the DELETE:
  // the call's outcome stands.
  os::CancelSource* interruption = nullptr;
  // When set, one line per HTTP exchange is written here (traceLine); nullptr: none.
  std::ostream* trace = nullptr;
  // What the limits are measured on and the waits sleep on. Not owned.
  const os::Clock* clock = &os::systemClock();
};

// Whether BRINDLECOVE_DEBUG asks for the trace of HTTP exchanges: when it is "1".
bool traceWanted(const os::Environment& env);

// The trace line of one exchange, without its line feed: method, URL, JSON-RPC method,
// status, session id, authorisation (its scheme only, never the credential), whether
// the connection was new or reused, the proxy, and the times of name lookup, connect,
// TLS, first byte and the whole exchange from its start.
std::string traceLine(const http::ExchangeReport& report);

// Opens one MCP session to `origin` + "/mcp", calls `tool` once with `arguments`,
// closes the session and returns the tool's result (also one flagged isError). A
// failure says whether it happened while connecting (naming the origin) or while
// calling (naming the tool), and keeps its cause. Its last line is the verdict on the
// tool: not sent, when tools/call provably never left, or else that the service may
// have run it. A 404 while connecting to an origin whose path ends in /mcp adds a line
// before the verdict that says the program adds /mcp itself.
base::Result<mcp::ToolResult> callTool(const CallOptions& limits, std::string_view origin,
                                       std::string_view token, std::string_view tool,
                                       const json::Object& arguments);

// The text items of the result, joined with line feeds.
std::string resultText(const mcp::ToolResult& result);

// Writes the result (its text, or with `json` the whole envelope) and returns the exit
// code: 1 when the tool flagged an error, else 0. Whether the writing succeeded is for
// the caller to ask of the streams.
int printResult(std::ostream& out, std::ostream& err, const mcp::ToolResult& result, bool json);

}  // namespace brindlecove
