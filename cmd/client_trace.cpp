// The trace of HTTP exchanges that BRINDLECOVE_DEBUG asks for, one line each.
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/client.h"
#include "lib/base/text.h"
#include "lib/http/url.h"

namespace brindlecove {

// An unset variable reads as empty text, so it counts the same as one set to nothing. The match is
// exact: "true", "yes" or "1 " leave the trace off. spinnerWanted calls this too, so a change to
// what is accepted here also changes when the spinner is drawn.
bool traceWanted(const os::Environment& env) {
  return env.get("BRINDLECOVE_DEBUG").value_or("") == "1";
}

namespace {

// Rounds to the nearest tenth of a millisecond in whole numbers, halves going up: 1249 us gives
// (1249 + 50) / 100 = 12, printed "1.2ms", while 1250 us gives 13, printed "1.3ms". Anything from
// 0 to 49 us prints as "0.0ms". The arithmetic is meant for times of zero or more.
std::string milliseconds(std::int64_t microseconds) {
  const std::int64_t tenths = (microseconds + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "ms";
}

// The JSON-RPC method of a request body, "answer" for an answer to the service, "-"
// without a body.
std::string rpcMethodOf(const std::string& body) {
  // The empty body is answered first because empty text is not JSON and would otherwise come out
  // as "?".
  if (body.empty()) return "-";
  auto message = json::parse(body);
  // "?" stands for a body that does not parse and also for one that parses to something other than
  // an object, such as an array. The type has to be checked before asObject() is called.
  if (!message || !message->isObject()) return "?";
  const json::Value* method = message->asObject().find("method");
  // A JSON-RPC request or notification names its method while a response has none, so an object
  // without a method in text form is taken to be a response from this side.
  if (method == nullptr || !method->isString()) return "answer";
  // Copied into a string of its own because the parsed message ends with this function.
  return std::string(method->asString());
}

// "Bearer ***": the scheme shows that a credential went, never the credential.
std::string authorizationShown(const http::Headers& headers) {
  const std::string* value = headers.get("Authorization");
  if (value == nullptr) return "none";
  const std::size_t space = value->find(' ');
  // Without a space nothing separates a scheme from a credential, so the whole value may be the
  // credential and all of it is masked. With "Bearer abc" the space is at 6, and only "Bearer" is
  // kept in front of the stars.
  if (space == std::string::npos) return base::quote("***");
  return base::quote(value->substr(0, space) + " ***");
}

// The id the request carried comes first. The exchange that opens an MCP session has none to send,
// as the service assigns it in the answer, so the response's header is the second choice. The
// response headers may be null, and with no id on either side the result is "-".
std::string sessionIdOf(const http::ExchangeReport& report) {
  const std::string* id = report.request.headers.get("Mcp-Session-Id");
  if (id == nullptr && report.responseHeaders != nullptr) {
    id = report.responseHeaders->get("Mcp-Session-Id");
  }
  return id == nullptr ? "-" : base::quote(*id);
}

}  // namespace

// Builds the line as space-separated name=value fields in a fixed order. The session id, the
// masked authorisation and the error text go through base::quote, while absent values become a
// bare "-" or "none", so that a placeholder can be told from a real value.
std::string traceLine(const http::ExchangeReport& report) {
  std::string line = "trace: " + report.request.method + " " +
                     http::withoutUserInfo(report.request.url) +
                     " rpc=" + rpcMethodOf(report.request.body);
  // A status of 0 is how a report says that there is no status to show, so it prints as "-".
  line += " status=" + (report.status != 0 ? std::to_string(report.status) : std::string("-"));
  line += " session=" + sessionIdOf(report);
  line += " auth=" + authorizationShown(report.request.headers);
  // The explicit std::string is needed: both operands would otherwise be character pointers, which
  // cannot be added.
  line += std::string(" connection=") + (report.reusedConnection ? "reused" : "new");
  line += " proxy=" + (report.proxy.empty() ? std::string("-") : std::string(report.proxy));
  line += " lookup=" + milliseconds(report.nameLookupUs);
  line += " connect=" + milliseconds(report.connectUs);
  line += " tls=" + milliseconds(report.tlsUs);
  line += " first-byte=" + milliseconds(report.firstByteUs);
  line += " total=" + milliseconds(report.totalUs);
  // The only field that may be missing from the line: it is added last, and only when the report
  // carries a failure text.
  if (!report.failure.empty()) line += " error=" + base::quote(report.failure);
  return line;
}

}  // namespace brindlecove
