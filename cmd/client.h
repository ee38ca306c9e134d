// Reaching the service: bearer authorisation, the one tool call of a run, and
// printing the tool's result.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>

#include "lib/base/env.h"
#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/json/json.h"
#include "lib/mcp/result.h"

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
  // Where the proxy variables are read; nullptr reads the process's own environment.
  const base::Environment* environment = nullptr;
};

// Opens one MCP session to `origin` + "/mcp", calls `tool` once with `arguments`,
// closes the session and returns the tool's result (also one flagged isError).
// Errors: "connect to <origin>: ..." or "call <tool>: ...".
base::Result<mcp::ToolResult> callTool(const CallOptions& limits, std::string_view origin,
                                       std::string_view token, std::string_view tool,
                                       const json::Object& arguments);

// The text items of the result, joined with line feeds.
std::string resultText(const mcp::ToolResult& result);

// Writes the result (its text, or with `json` the whole envelope) and returns the exit
// code: 1 when the tool flagged an error, else 0.
int printResult(std::ostream& out, std::ostream& err, const mcp::ToolResult& result, bool json);

}  // namespace brindlecove
