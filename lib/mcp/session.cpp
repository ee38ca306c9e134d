#include "lib/mcp/session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "lib/base/text.h"
#include "lib/mcp/sse.h"
#include "lib/os/memory.h"

namespace mcp {
namespace {

constexpr std::string_view kOfferedVersion = "2025-11-25";
constexpr std::array<std::string_view, 4> kAcceptedVersions = {"2025-11-25", "2025-06-18",
                                                               "2025-03-26", "2024-11-05"};
constexpr std::string_view kDeadlineText = "context deadline exceeded";
constexpr std::string_view kInterruptedText = "interrupted";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kEventStreamType = "text/event-stream";

base::Error deadlineError() {
  return base::Error(std::string(kDeadlineText), base::ErrorKind::deadline);
}

base::Error interruptedError() {
  return base::Error(std::string(kInterruptedText), base::ErrorKind::interrupted);
}

// The failures that give a request up rather than say something about the service.
bool isGivenUp(const base::Error& error) {
  return error.is(base::ErrorKind::deadline) || error.is(base::ErrorKind::interrupted);
}

// `bare`, the text a given-up request fails with, still saying (kind notSent) when
// `cause` knew that nothing of the request had left.
base::Error givenUpAs(base::Error bare, const base::Error& cause) {
  if (!cause.is(base::ErrorKind::notSent)) return bare;
  std::string message = bare.message();
  return base::Error(std::move(message), base::ErrorKind::notSent, std::move(bare));
}

std::string summaryOf(std::string_view method) { return "sending " + base::quote(method); }

// Requests that the service may receive twice without harm, and that may therefore go
// out again, once, when the kept-alive connection they were sent on turns out closed
// before any answer (the service or a box in between dropped it just then). Never a
// tools/call, which may act on the publisher's account.
bool mayResend(std::string_view method) {
  return method == "initialize" || method == "notifications/initialized" || method == "DELETE";
}

// Statuses that say "not now" rather than "never": the session stays usable.
bool isTransient(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The body's size as "Content-Length" announces it, or 0 when it says none. Only a hint
// for reserving: a compressed body decodes to more, and a service may lie. Capped, so
// that a service claiming a huge body cannot make the client reserve whatever it likes;
// a body beyond the cap grows as it arrives.
std::size_t announcedLength(const http::Headers& headers) {
  constexpr std::size_t kLargestReservation = std::size_t{256} << 20;
  const std::string* value = headers.get("Content-Length");
  std::size_t length = 0;
  if (value == nullptr ||
      std::from_chars(value->data(), value->data() + value->size(), length).ec != std::errc()) {
    return 0;
  }
  return std::min(length, kLargestReservation);
}

// Sized once from the announced length, so that a large answer is not copied into
// ever larger strings as it arrives.
base::Result<std::string> readAll(http::Body& body, std::size_t announced) {
  std::string text;
  os::reserveLarge(text, announced);
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    auto count = body.read(chunk.data(), chunk.size());
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) return text;
    os::appendGrowing(text, std::string_view(chunk.data(), *count));
  }
}

// Only unnamed events and those named "message" carry JSON-RPC messages.
bool carriesMessage(const sse::Event& event) {
  return !event.data.empty() && (event.name.empty() || event.name == "message");
}

// This client declares no sampling and no elicitation, and serves only ping and roots.
std::string answerTo(const jsonrpc::Message& request) {
  const jsonrpc::Id& id = *request.id;
  if (request.method == "ping") return jsonrpc::resultBody(id, json::Object{});
  if (request.method == "roots/list") {
    return jsonrpc::resultBody(id, json::Object{{"roots", json::Array{}}});
  }
  if (request.method == "sampling/createMessage") {
    return jsonrpc::errorBody(id, -31001, "client does not support CreateMessage");
  }
  if (request.method == "elicitation/create") {
    return jsonrpc::errorBody(id, -32602, "client does not support elicitation");
  }
  return jsonrpc::errorBody(id, -32601, "method not found");
}

void writeInitializeParams(json::Writer& writer, const Implementation& client) {
  writer.beginObject();
  writer.key("clientInfo");
  writer.beginObject();
  writer.key("name");
  writer.string(client.name);
  writer.key("version");
  writer.string(client.version);
  writer.endObject();
  writer.key("protocolVersion");
  writer.string(kOfferedVersion);
  writer.key("capabilities");
  writer.beginObject();
  writer.key("roots");
  writer.beginObject();
  writer.key("listChanged");
  writer.boolean(true);
  writer.endObject();
  writer.endObject();
  writer.endObject();
}

void writeEmptyObject(json::Writer& writer) {
  writer.beginObject();
  writer.endObject();
}

struct MemberKind {
  std::string_view name;
  json::Value::Type type;
  std::string_view typeName;
};

// The members of an initialize result. Only the version is used, but a result whose
// members have the wrong kind is no initialize result.
constexpr std::array<MemberKind, 5> kInitializeResultMembers = {{
    {"protocolVersion", json::Value::Type::string, "a string"},
    {"capabilities", json::Value::Type::object, "an object"},
    {"serverInfo", json::Value::Type::object, "an object"},
    {"instructions", json::Value::Type::string, "a string"},
    {"_meta", json::Value::Type::object, "an object"},
}};

// The protocol version of an initialize result; empty when the result has none.
base::Result<std::string> protocolVersionOf(const json::Value& result) {
  if (result.isNull()) return std::string();
  if (!result.isObject()) return std::unexpected(base::Error("initialize result is not an object"));
  const json::Object& object = result.asObject();
  for (const MemberKind& member : kInitializeResultMembers) {
    const json::Value* value = object.find(member.name);
    if (value != nullptr && !value->isNull() && value->type() != member.type) {
      return std::unexpected(base::Error("initialize result: \"" + std::string(member.name) +
                                         "\" is not " + std::string(member.typeName)));
    }
  }
  const json::Value* version = object.find("protocolVersion");
  return version != nullptr && version->isString() ? std::string(version->asString())
                                                   : std::string();
}

bool isAccepted(std::string_view version) {
  return std::find(kAcceptedVersions.begin(), kAcceptedVersions.end(), version) !=
         kAcceptedVersions.end();
}

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {}

Session::~Session() { close(); }

base::Result<std::unique_ptr<Session>> Session::connect(SessionOptions options) {
  std::unique_ptr<Session> session(new Session(std::move(options)));
  if (auto initialized = session->initialize(); !initialized) {
    session->close();
    return std::unexpected(std::move(initialized.error()));
  }
  return session;
}

base::Status Session::initialize() {
  const Implementation& client = options_.client;
  auto result = request(nextId_++, "initialize",
                        [&](json::Writer& writer) { writeInitializeParams(writer, client); });
  if (!result) return std::unexpected(std::move(result.error()));
  auto version = protocolVersionOf(*result);
  if (!version) return std::unexpected(base::wrap("calling \"initialize\"", version.error()));
  if (!isAccepted(*version)) {
    return std::unexpected(base::Error("unsupported protocol version: " + base::quote(*version)));
  }
  protocolVersion_ = std::move(*version);
  return notify("notifications/initialized", writeEmptyObject, callLimit());
}

base::Result<json::Value> Session::callTool(std::string_view name, const json::Object& arguments) {
  if (closed_) return std::unexpected(base::Error("session is closed"));
  const std::int64_t id = nextId_++;
  auto result = request(id, "tools/call", [&](json::Writer& writer) {
    writer.beginObject();
    writer.key("name");
    writer.string(name);
    writer.key("arguments");
    writer.value(json::Value(arguments));
    writer.endObject();
  });
  if (result || !isGivenUp(result.error())) return result;

  // The service may still be working on the call; tell it to stop. The deadline has
  // passed or the user interrupted, so the notice gets a limit of its own and cannot be
  // interrupted (a second interruption ends the process instead).
  const base::Error& givenUp = result.error();
  auto notice = notify(
      "notifications/cancelled",
      [&](json::Writer& writer) {
        writer.beginObject();
        writer.key("reason");
        writer.string(givenUp.message());
        writer.key("requestId");
        writer.integer(id);
        writer.endObject();
      },
      Limit{options_.clock->now() + options_.cancelNoticeLimit, nullptr});
  if (notice) return result;
  return std::unexpected(
      base::Error(givenUp.message() + "\n" + notice.error().message(), givenUp.kind(), givenUp));
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  if (sessionId_.empty() || gone_) return;
  http::Request request;
  request.method = "DELETE";
  request.url = options_.endpoint;
  setSessionHeaders(request);
  request.deadline = options_.clock->now() + options_.closeLimit;
  // A user who interrupts while the session closes wants what was already received,
  // not the rest of this wait. An interruption that came before closing began has been
  // answered by giving up the call; the DELETE then keeps its own limit, so that the
  // service still hears of the end (a second interruption ends the process instead).
  if (options_.interruption != nullptr && !options_.interruption->interrupted()) {
    request.interruption = options_.interruption;
  }
  // Whatever the service says to the DELETE changes nothing for us; but a DELETE lost
  // to a connection the service had just closed would leave the session behind.
  request.resendOnStaleConnection = mayResend(request.method);
  request.keepMethod = true;
  if (auto response = options_.http->send(std::move(request))) response->body->close();
}

base::Result<json::Value> Session::request(std::int64_t id, std::string_view method,
                                           const jsonrpc::ParamsWriter& params) {
  auto response = post(method, jsonrpc::requestBody(id, method, params), callLimit());
  auto answer = response ? awaitAnswer(method, id, *response)
                         : base::Result<json::Value>(std::unexpected(std::move(response.error())));
  if (answer) return answer;
  if (answer.error().is(base::ErrorKind::interrupted)) {
    return std::unexpected(givenUpAs(interruptedError(), answer.error()));
  }
  if (answer.error().is(base::ErrorKind::deadline)) {
    return std::unexpected(givenUpAs(deadlineError(), answer.error()));
  }
  return std::unexpected(base::wrap("calling " + base::quote(method), answer.error()));
}

base::Status Session::notify(std::string_view method, const jsonrpc::ParamsWriter& params,
                             Limit limit) {
  auto response = post(method, jsonrpc::notificationBody(method, params), limit);
  if (!response) return std::unexpected(std::move(response.error()));
  response->body->close();
  return {};
}

base::Result<http::Response> Session::post(std::string_view method, std::string body, Limit limit) {
  if (failure_) return std::unexpected(*failure_);
  http::Request request;
  request.method = "POST";
  request.url = options_.endpoint;
  request.headers.set("Content-Type", std::string(kJsonType));
  request.headers.set("Accept", std::string(kJsonType) + ", " + std::string(kEventStreamType));
  setSessionHeaders(request);
  request.body = std::move(body);
  request.deadline = limit.deadline;
  request.interruption = limit.interruption;
  request.resendOnStaleConnection = mayResend(method);
  // Every answer comes from this endpoint: a redirect that turned the POST into a GET
  // would wait on the session's own event stream for an answer that never comes there.
  request.keepMethod = true;

  const std::string summary = summaryOf(method);
  auto response = options_.http->send(std::move(request));
  if (!response) {
    const base::Error& error = response.error();
    if (error.is(base::ErrorKind::invalidUrl)) return std::unexpected(error);
    return std::unexpected(
        base::Error(summary + ": rejected by transport: " + error.message(), error));
  }
  auto accepted = checkStatus(summary, response->status);
  if (accepted) accepted = adoptSessionId(response->headers);
  if (!accepted) {
    response->body->close();
    return std::unexpected(std::move(accepted.error()));
  }
  return response;
}

base::Status Session::checkStatus(std::string_view summary, int status) {
  if (status >= 200 && status <= 299) return {};
  const std::string reason(http::reasonPhrase(status));
  if (status == 404) {
    gone_ = true;
    // Without a session id to lose, there is no MCP endpoint at that URL at all.
    base::Error cause("session not found",
                      sessionId_.empty() ? base::ErrorKind::notFound : base::ErrorKind::other);
    std::string message = std::string(summary) + ": failed to connect (session ID: " + sessionId_ +
                          "): " + cause.message();
    return std::unexpected(fail(base::Error(std::move(message), std::move(cause))));
  }
  if (isTransient(status)) {
    base::Error cause("rejected by transport");
    std::string message = cause.message() + ": " + std::string(summary) + ": " + reason;
    return std::unexpected(base::Error(std::move(message), std::move(cause)));
  }
  return std::unexpected(fail(base::Error(std::string(summary) + ": " + reason)));
}

base::Status Session::adoptSessionId(const http::Headers& headers) {
  const std::string* id = headers.get("Mcp-Session-Id");
  if (id == nullptr || id->empty() || *id == sessionId_) return {};
  if (sessionId_.empty()) {
    sessionId_ = *id;
    return {};
  }
  return std::unexpected(base::Error("mismatching session IDs " + base::quote(sessionId_) +
                                     " and " + base::quote(*id)));
}

base::Result<json::Value> Session::awaitAnswer(std::string_view method, std::int64_t id,
                                               http::Response& response) {
  const std::string summary = summaryOf(method);
  const std::string mediaType = http::mediaType(response.headers);
  // After the answer, the rest of an event stream is of no use; closing it costs the
  // connection, which is acceptable for the few requests of a session.
  struct CloseOnExit {
    http::Body& body;
    ~CloseOnExit() { body.close(); }
  } closeOnExit{*response.body};
  if (mediaType == kJsonType) return readJsonAnswer(summary, id, response);
  if (mediaType == kEventStreamType) return readStreamAnswer(summary, id, *response.body);
  return std::unexpected(
      base::Error(summary + ": unsupported content type " + base::quote(mediaType)));
}

base::Result<json::Value> Session::readJsonAnswer(std::string_view summary, std::int64_t id,
                                                  http::Response& response) {
  http::Body& body = *response.body;
  auto text = readAll(body, announcedLength(response.headers));
  body.close();
  if (!text) {
    if (isGivenUp(text.error())) return std::unexpected(text.error());
    return std::unexpected(fail(base::Error(
        std::string(summary) + ": failed to read body: " + text.error().message(), text.error())));
  }
  // The message reuses the wire text's memory for a large result, so a large answer is
  // never held twice while it is handled.
  auto message = jsonrpc::readMessageInPlace(std::move(*text));
  if (!message) {
    return std::unexpected(fail(base::Error(
        std::string(summary) + ": failed to decode response: " + message.error().message())));
  }
  if (auto outcome = handleMessage(std::move(*message), id)) return std::move(*outcome);
  if (failure_) return std::unexpected(*failure_);
  // The answer could only have come in this body, which held something else: all that
  // is left is to wait for the deadline, or for the interruption.
  if (options_.clock->sleepUntil(options_.deadline, options_.interruption)) {
    return std::unexpected(interruptedError());
  }
  return std::unexpected(deadlineError());
}

base::Result<json::Value> Session::readStreamAnswer(std::string_view summary, std::int64_t id,
                                                    http::Body& body) {
  sse::EventReader reader(body);
  bool carriedEventId = false;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      std::string message = std::string(summary) + ": " + event.error().message();
      return std::unexpected(fail(base::Error(std::move(message), std::move(event.error()))));
    }
    if (!*event) return std::unexpected(streamEndedEarly(summary, reader, carriedEventId));
    if (!(*event)->id.empty()) carriedEventId = true;
    if (!carriesMessage(**event)) continue;
    auto message = jsonrpc::readMessageInPlace(std::move((*event)->data));
    if (!message) {
      return std::unexpected(fail(base::Error(
          std::string(summary) + ": failed to decode event: " + message.error().message())));
    }
    if (auto outcome = handleMessage(std::move(*message), id)) return std::move(*outcome);
    if (failure_) return std::unexpected(*failure_);
  }
}

base::Error Session::streamEndedEarly(std::string_view summary, const sse::EventReader& reader,
                                      bool carriedEventId) {
  const base::Error* readError = reader.readError();
  if (readError != nullptr && isGivenUp(*readError)) return *readError;
  // Either way the request went out and its answer did not come back.
  if (!carriedEventId) {
    return base::Error("request terminated without response", base::ErrorKind::answerCutOff);
  }
  // A stream with event ids could be resumed, but this client never reconnects.
  return fail(base::Error(std::string(summary) + ": failed to reconnect (session ID: " +
                              sessionId_ + "): connection aborted after 0 attempts",
                          base::ErrorKind::answerCutOff));
}

std::optional<base::Result<json::Value>> Session::handleMessage(jsonrpc::Message&& message,
                                                                std::int64_t id) {
  using Kind = jsonrpc::Message::Kind;
  if (message.kind == Kind::request) answerServiceRequest(message);
  // Notifications need nothing, and answers to requests no longer waiting are dropped.
  if (message.kind != Kind::answer || message.id != jsonrpc::Id{id}) return std::nullopt;
  if (message.error) return std::unexpected(base::Error(std::move(*message.error)));
  return std::move(message.result);
}

void Session::answerServiceRequest(const jsonrpc::Message& request) {
  // A failure that breaks the session is recorded by post(); any other one only loses
  // this answer, and the service will have to cope without it.
  if (auto response = post(request.method, answerTo(request), callLimit())) {
    response->body->close();
  }
}

void Session::setSessionHeaders(http::Request& request) const {
  if (!protocolVersion_.empty()) request.headers.set("Mcp-Protocol-Version", protocolVersion_);
  if (!sessionId_.empty()) request.headers.set("Mcp-Session-Id", sessionId_);
  // Whoever holds the session id can act in the session, as the token's holder can.
  request.originBoundHeaders = {"Mcp-Session-Id"};
}

base::Error Session::fail(base::Error error) {
  if (!failure_) failure_ = error;
  return error;
}

}  // namespace mcp
