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

// What a failed call means for the tool, on the last line of the message: whether
// running the command again is safe. An agent must not repeat an apply or a token
// rotation that the service may already have done.
constexpr std::string_view kNotSent = "The tool call was not sent, so the tool did not run.";
constexpr std::string_view kMayHaveRun =
    "The service may have run the tool: check the result before running the command again.";

// The endpoint is the origin with /mcp added, so an origin given with it asks for
// .../mcp/mcp, which the service does not know.
constexpr std::string_view kOriginEndsInMcp =
    "BRINDLECOVE_URL ends in /mcp: give the service origin without it; the program adds /mcp "
    "itself.";

// How far a failed call had come.
enum class CallStage {
  connecting,  // tools/call was not handed over yet: the session was being opened
  calling,     // tools/call was handed to the transport
};

// Until tools/call is written, the service cannot run the tool. Once it is written,
// nothing that comes back proves that it did not: not a broken connection, a cut-off
// answer or the deadline, nor an error status (a gateway's 502 or 504 may come after the
// service began, a 500 from a tool that failed half-way), an error answer or a result
// that cannot be read. Only the transport knows that no byte of it left (kind notSent):
// the connection could not be made, or was found closed first, or a proxy refused it.
std::string_view verdictOn(const base::Error& error, CallStage stage) {
  if (stage == CallStage::connecting || error.is(base::ErrorKind::notSent)) return kNotSent;
  return kMayHaveRun;
}

// The error with the verdict on a line of its own at the end.
base::Error withVerdict(base::Error error, CallStage stage) {
  std::string message = error.message() + "\n" + std::string(verdictOn(error, stage));
  return base::Error(std::move(message), std::move(error));
}

// Whether the path of `origin` (as BRINDLECOVE_URL gives it) ends in /mcp.
bool pathEndsInMcp(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  const std::size_t scheme = origin.find("://");
  const std::string_view rest = origin.substr(scheme == std::string_view::npos ? 0 : scheme + 3);
  const std::size_t path = rest.find('/');
  return path != std::string_view::npos && rest.substr(path).ends_with("/mcp");
}

// A service that answers 404 where the session should begin, at an origin whose path
// already ends in /mcp: the request went to .../mcp/mcp.
base::Error withEndpointHint(base::Error error, std::string_view origin) {
  if (!error.is(base::ErrorKind::notFound) || !pathEndsInMcp(origin)) return error;
  std::string message = error.message() + "\n" + std::string(kOriginEndsInMcp);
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
  if (!transport) {
    return std::unexpected(
        withVerdict(base::wrap(connectContext, transport.error()), CallStage::connecting));
  }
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
  if (!session) {
    base::Error failure = withEndpointHint(base::wrap(connectContext, session.error()), origin);
    return std::unexpected(withVerdict(std::move(failure), CallStage::connecting));
  }
  auto raw = (*session)->callTool(tool, arguments);
  (*session)->close();
  if (!raw) {
    return std::unexpected(withVerdict(base::wrap(callContext, raw.error()), CallStage::calling));
  }

  // A result that cannot be read fails the call as the session's own failures do.
  auto result = mcp::readToolResult(std::move(*raw));
  if (!result) {
    return std::unexpected(
        withVerdict(base::wrap(callContext, base::wrap("calling \"tools/call\"", result.error())),
                    CallStage::calling));
  }
  return result;
}

}  // namespace brindlecove
