#include "cmd/client.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <utility>

#include "lib/base/text.h"
#include "lib/http/url.h"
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

// Hands `sink` the text items and the line feeds between them, in the order one
// joined string would hold them: a line feed goes before an item only once some text
// has come, so empty leading items add none. The pieces can then be written out
// without first being joined into a copy of them all.
template <typename Sink>
void forEachTextPiece(const mcp::ToolResult& result, Sink sink) {
  bool anyText = false;
  for (const mcp::ContentItem& item : result.content) {
    if (item.kind != mcp::ContentKind::text) continue;
    if (anyText) sink(std::string_view("\n"));
    sink(std::string_view(item.text));
    anyText = anyText || !item.text.empty();
  }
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
  const http::Deadline deadline = http::Clock::now() + options.deadline;
  const std::string connectContext = "connect to " + std::string(origin);
  const std::string callContext = "call " + std::string(tool);
  const std::string endpoint = endpointOf(origin);

  http::CurlOptions curlOptions;
  curlOptions.userAgent = kUserAgent;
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

std::string resultText(const mcp::ToolResult& result) {
  std::string text;
  forEachTextPiece(result, [&text](std::string_view piece) { text += piece; });
  return text;
}

int printResult(std::ostream& out, std::ostream& err, const mcp::ToolResult& result, bool json) {
  if (!json) {
    std::ostream& stream = result.isError ? err : out;
    forEachTextPiece(result, [&stream](std::string_view piece) { stream << piece; });
    stream << '\n';
  } else {
    // Written in pieces: a large result is never held whole as text.
    auto written = mcp::writeEnvelope(result, [&out](std::string_view piece) { out << piece; });
    if (!written) {
      err << "marshal result: " << written.error().message() << '\n';
      return 1;
    }
    out << '\n';
  }
  return result.isError ? 1 : 0;
}

bool spinnerWanted(bool errorIsTerminal, const os::Environment& env) {
  return errorIsTerminal && env.get("TERM").value_or("") != "dumb" && !traceWanted(env);
}

bool traceWanted(const os::Environment& env) {
  return env.get("BRINDLECOVE_DEBUG").value_or("") == "1";
}

namespace {

std::string milliseconds(std::int64_t microseconds) {
  const std::int64_t tenths = (microseconds + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "ms";
}

// The JSON-RPC method of a request body, "answer" for an answer to the service, "-"
// without a body.
std::string rpcMethodOf(const std::string& body) {
  if (body.empty()) return "-";
  auto message = json::parse(body);
  if (!message || !message->isObject()) return "?";
  const json::Value* method = message->asObject().find("method");
  if (method == nullptr || !method->isString()) return "answer";
  return std::string(method->asString());
}

// "Bearer ***": the scheme shows that a credential went, never the credential.
std::string authorizationShown(const http::Headers& headers) {
  const std::string* value = headers.get("Authorization");
  if (value == nullptr) return "none";
  const std::size_t space = value->find(' ');
  if (space == std::string::npos) return base::quote("***");
  return base::quote(value->substr(0, space) + " ***");
}

std::string sessionIdOf(const http::ExchangeReport& report) {
  const std::string* id = report.request.headers.get("Mcp-Session-Id");
  if (id == nullptr && report.responseHeaders != nullptr) {
    id = report.responseHeaders->get("Mcp-Session-Id");
  }
  return id == nullptr ? "-" : base::quote(*id);
}

}  // namespace

std::string traceLine(const http::ExchangeReport& report) {
  std::string line = "trace: " + report.request.method + " " +
                     http::withoutUserInfo(report.request.url) +
                     " rpc=" + rpcMethodOf(report.request.body);
  line += " status=" + (report.status != 0 ? std::to_string(report.status) : std::string("-"));
  line += " session=" + sessionIdOf(report);
  line += " auth=" + authorizationShown(report.request.headers);
  line += std::string(" connection=") + (report.reusedConnection ? "reused" : "new");
  line += " proxy=" + (report.proxy.empty() ? std::string("-") : std::string(report.proxy));
  line += " lookup=" + milliseconds(report.nameLookupUs);
  line += " connect=" + milliseconds(report.connectUs);
  line += " tls=" + milliseconds(report.tlsUs);
  line += " first-byte=" + milliseconds(report.firstByteUs);
  line += " total=" + milliseconds(report.totalUs);
  if (!report.failure.empty()) line += " error=" + base::quote(report.failure);
  return line;
}

namespace {

constexpr std::string_view kSpinnerFrames = "|/-\\";

}  // namespace

Spinner::Spinner(std::ostream& err, std::string label, bool enabled, Timing timing)
    : err_(err), label_(std::move(label)), timing_(timing) {
  if (enabled) thread_ = std::thread([this] { draw(); });
}

Spinner::~Spinner() { stop(); }

void Spinner::draw() {
  std::unique_lock lock(mutex_);
  if (wake_.wait_for(lock, timing_.delay, [this] { return stopping_; })) return;
  // One frame character, a space and the label, always from the start of the line:
  // erasing it is a carriage return, as many spaces and another carriage return.
  const std::string blank = "\r" + std::string(2 + label_.size(), ' ') + "\r";
  for (std::size_t i = 0; !stopping_; ++i) {
    err_ << '\r' << kSpinnerFrames[i % kSpinnerFrames.size()] << ' ' << label_ << std::flush;
    ++frames_;
    wake_.wait_for(lock, timing_.frameInterval, [this] { return stopping_; });
  }
  err_ << blank << std::flush;
}

void Spinner::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace brindlecove
