#include "cmd/client.h"

#include <ostream>
#include <string_view>
#include <utility>

#include "lib/base/text.h"
#include "lib/mcp/session.h"
#include "lib/os/interrupt_signals.h"

namespace brindlecove {
namespace {

constexpr std::string_view kClientName = "brindlecove-cli";
constexpr std::string_view kUserAgent = "brindlecove-cli/" BRINDLECOVE_VERSION;

std::string endpointOf(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin) + "/mcp";
}

// Whether running the command again is safe, after a tool call that failed: an agent
// must not repeat an apply or a token rotation that the service may already have done.
constexpr std::string_view kNotSent = "The tool call was not sent, so the tool did not run.";
constexpr std::string_view kMayHaveRun =
    "The service may have run the tool: check the result before running the command again.";

// The failure of a tool call, followed on a line of its own by what it means for the
// tool: not sent, or sent without a complete answer. A failure that the service's answer
// explains (a status, an error answer) needs no note.
base::Error withDeliveryNote(base::Error error) {
  std::string_view note;
  if (error.is(base::ErrorKind::notSent)) {
    note = kNotSent;
  } else if (error.is(base::ErrorKind::noAnswer) || error.is(base::ErrorKind::answerCutOff) ||
             error.is(base::ErrorKind::deadline)) {
    note = kMayHaveRun;
  }
  if (note.empty()) return error;
  std::string message = error.message() + "\n" + std::string(note);
  return base::Error(std::move(message), std::move(error));
}

}  // namespace

BearerTransport::BearerTransport(std::string token, std::string endpoint, http::Transport& base)
    : token_(std::move(token)), origin_(http::originOf(endpoint)), base_(base) {}

base::Result<http::Response> BearerTransport::roundTrip(const http::Request& request) {
  // Only the service may see the token; a redirect elsewhere goes on without it.
  if (token_.empty() || !origin_ || http::originOf(request.url) != origin_) {
    return base_.roundTrip(request);
  }
  // Checked here too, before the transport would, so that the message names the token
  // rather than the header; a token that cannot stand in a header is none the service
  // could have issued.
  if (!http::isValidFieldValue(token_)) {
    return std::unexpected(base::Error("invalid bearer token: contains a control character"));
  }
  http::Request authorized = request;
  authorized.headers.set("Authorization", "Bearer " + token_);
  return base_.roundTrip(authorized);
}

base::Result<mcp::ToolResult> callTool(const CallOptions& options, std::string_view origin,
                                       std::string_view token, std::string_view tool,
                                       const json::Object& arguments) {
  const http::Deadline deadline = options.clock->now() + options.deadline;
  const std::string connectContext = "connect to " + std::string(origin);
  const std::string callContext = "call " + std::string(tool);
  const std::string endpoint = endpointOf(origin);

  http::CurlOptions curlOptions;
  curlOptions.userAgent = kUserAgent;
  curlOptions.clock = options.clock;
  if (options.environment != nullptr) curlOptions.environment = *options.environment;
  if (options.trace != nullptr) {
    curlOptions.observer = [trace = options.trace](const http::ExchangeReport& report) {
      *trace << traceLine(report) << '\n' << std::flush;
    };
  }
  auto transport = http::newCurlTransport(curlOptions);
  if (!transport) return std::unexpected(base::wrap(connectContext, transport.error()));
  BearerTransport bearer(std::string(token), endpoint, **transport);
  // Around the whole session, closing included: an interruption during the call still
  // lets the notice and the DELETE go out, and only a second one ends the process.
  std::optional<os::InterruptSignals> signals;
  if (options.interruption != nullptr) signals.emplace(*options.interruption);
  http::Client client(bearer);

  mcp::SessionOptions sessionOptions;
  sessionOptions.endpoint = endpoint;
  sessionOptions.client = {.name = std::string(kClientName), .version = BRINDLECOVE_VERSION};
  sessionOptions.http = &client;
  sessionOptions.deadline = deadline;
  sessionOptions.cancelNoticeLimit = options.cancelNotice;
  sessionOptions.closeLimit = options.closeLimit;
  sessionOptions.interruption = options.interruption;
  sessionOptions.clock = options.clock;
  auto session = mcp::Session::connect(std::move(sessionOptions));
  if (!session) return std::unexpected(base::wrap(connectContext, session.error()));
  auto raw = (*session)->callTool(tool, arguments);
  (*session)->close();
  if (!raw) return std::unexpected(withDeliveryNote(base::wrap(callContext, raw.error())));

  // A result that cannot be read fails the call as the session's own failures do.
  auto result = mcp::readToolResult(std::move(*raw));
  if (!result) {
    return std::unexpected(
        base::wrap(callContext, base::wrap("calling \"tools/call\"", result.error())));
  }
  return result;
}

}  // namespace brindlecove
