/*
 * Turns JSON text into a Message, and builds the text of requests, notifications and answers. Both
 * ways of reading end in messageOf, which checks the version, the id and the method in that order,
 * lets the method and id decide the kind, and only then moves the payload out of the parsed
 * object. Failures come back as errors in the result, and the first one found ends the reading. On
 * the writing side, requests and notifications share writeMessage, while the two answers share a
 * head that leaves its object open for them to finish.
 */
#include "lib/mcp/jsonrpc.h"

#include <cmath>
#include <utility>

#include "lib/base/text.h"

namespace mcp::jsonrpc {
namespace {

// Both the tag demanded of incoming messages and the one written into outgoing ones.
constexpr std::string_view kVersion = "2.0";

base::Error unmarshalError(base::Error reason) {
  return base::wrap("unmarshaling jsonrpc message", std::move(reason));
}

// For "method" and "a string" the reason reads: member "method" is not a string.
base::Error wrongKind(std::string_view member, std::string_view kind) {
  return unmarshalError(
      base::Error("member \"" + std::string(member) + "\" is not " + std::string(kind)));
}

// A JSON null counts as an absent member, as it does for every optional field.
const json::Value* member(const json::Object& object, std::string_view key) {
  // Of a repeated key find() returns the last member, so a final null hides an earlier value.
  const json::Value* value = object.find(key);
  return value == nullptr || value->isNull() ? nullptr : value;
}

// Absent, null and "" all give an empty string, so callers cannot tell them apart; any other kind
// of value is an error.
base::Result<std::string> stringMember(const json::Object& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (value == nullptr) return std::string();
  if (!value->isString()) return std::unexpected(wrongKind(key, "a string"));
  return std::string(value->asString());
}

// Ids that are numbers are taken as integers, whatever fraction they carry.
std::optional<Id> idOfNumber(const json::Value& value) {
  // Covers integers and whole doubles in range. What falls through has a fraction or is out of
  // range: 1.5 becomes 1 and -0.5 becomes 0.
  if (auto exact = value.asInt64()) return Id{*exact};
  const double whole = std::trunc(value.asNumber());
  // The range must be checked before the cast, which is undefined for a double that does not fit.
  // The upper bound is exclusive because 2^63 is one more than the largest int64.
  if (whole >= -0x1p63 && whole < 0x1p63) return Id{static_cast<std::int64_t>(whole)};
  return std::nullopt;
}

// Unlike other members, an id that is present must be usable: a null or an object
// could never be matched to a request or written back.
base::Result<std::optional<Id>> readId(const json::Object& object) {
  // Uses find() rather than member(), so that a null id is seen as present and falls through to
  // the error at the end.
  const json::Value* value = object.find("id");
  if (value == nullptr) return std::nullopt;
  if (value->isString()) return Id{std::string(value->asString())};
  if (value->isNumber()) {
    if (auto id = idOfNumber(*value)) return id;
    return std::unexpected(base::Error("parse error: id is out of range"));
  }
  return std::unexpected(base::Error("parse error: id is neither a number nor a string"));
}

// Tells three outcomes apart: a malformed member is an error, no member is nullopt, and an error
// object without a message is an empty string. So {"error":{}} still marks the answer as failed.
base::Result<std::optional<std::string>> readErrorMessage(const json::Object& object) {
  const json::Value* value = member(object, "error");
  if (value == nullptr) return std::nullopt;
  if (!value->isObject()) return std::unexpected(wrongKind("error", "an object"));
  auto message = stringMember(value->asObject(), "message");
  if (!message) return std::unexpected(message.error());
  return std::move(*message);
}

base::Status checkVersion(const json::Object& object) {
  auto version = stringMember(object, "jsonrpc");
  if (!version) return std::unexpected(version.error());
  if (*version == kVersion) return {};
  return std::unexpected(base::Error("invalid message version tag " + base::quote(*version) +
                                     "; expected " + base::quote(kVersion)));
}

// Moves the member out: the parsed message is dropped right after, and a large result
// would otherwise be held twice.
json::Value takeMember(json::Object& object, std::string_view key) {
  json::Value* value = object.find(key);
  return value == nullptr ? json::Value() : std::move(*value);
}

// Without an id the member is left out altogether, which is what makes the message a notification
// when it is read.
std::string writeMessage(const std::optional<std::int64_t>& id, std::string_view method,
                         const ParamsWriter& params) {
  std::string out;
  json::Writer writer(out, {});
  writer.beginObject();
  writer.key("jsonrpc");
  writer.string(kVersion);
  if (id) {
    writer.key("id");
    writer.integer(*id);
  }
  writer.key("method");
  writer.string(method);
  writer.key("params");
  // The callback must write exactly one value: the key is already out, so writing nothing would
  // leave "params": with no value, and a second value would land in the object without a key.
  params(writer);
  writer.endObject();
  return out;
}

// Leaves the object open: the caller adds its result or error member and then calls endObject().
void writeAnswerHead(json::Writer& writer, const Id& id) {
  writer.beginObject();
  writer.key("jsonrpc");
  writer.string(kVersion);
  writer.key("id");
  // The id goes back in the kind it was read as, so 7 and "7" stay different ids.
  if (const auto* number = std::get_if<std::int64_t>(&id)) {
    writer.integer(*number);
  } else {
    writer.string(std::get<std::string>(id));
  }
}

// Takes the parse result by value because it moves parts out of it.
base::Result<Message> messageOf(base::Result<json::Value> value) {
  if (!value) return std::unexpected(unmarshalError(value.error()));
  if (!value->isObject()) return std::unexpected(unmarshalError(base::Error("not a JSON object")));
  json::Object& object = value->asObject();

  // These checks come before the kind is known, so a bad version or id fails requests,
  // notifications and answers alike.
  if (auto version = checkVersion(object); !version) return std::unexpected(version.error());
  auto id = readId(object);
  if (!id) return std::unexpected(id.error());
  auto method = stringMember(object, "method");
  if (!method) return std::unexpected(method.error());

  Message message;
  message.id = std::move(*id);
  // The method decides first: a message that has one is never an answer, and any "result" or
  // "error" it carries is ignored. An empty method counts as none.
  if (!method->empty()) {
    message.kind = message.id ? Message::Kind::request : Message::Kind::notification;
    message.method = std::move(*method);
    // Params are handed on as they came, whatever their kind; an absent member gives a default
    // Value.
    message.params = takeMember(object, "params");
    return message;
  }
  // With neither a method nor an id there is nothing to call and no request to match.
  if (!message.id) return std::unexpected(base::Error("invalid request"));
  auto error = readErrorMessage(object);
  if (!error) return std::unexpected(error.error());
  message.kind = Message::Kind::answer;
  // Error and result are filled independently, so an answer may carry both or neither. Of the
  // error object only the message is kept.
  message.error = std::move(*error);
  message.result = takeMember(object, "result");
  return message;
}

}  // namespace

base::Result<Message> readMessage(std::string_view text) { return messageOf(json::parse(text)); }

base::Result<Message> readMessageInPlace(std::string&& text) {
  return messageOf(json::parseInPlace(std::move(text)));
}

// The id is passed on as a filled optional, so it is written even when it is 0.
std::string requestBody(std::int64_t id, std::string_view method, const ParamsWriter& params) {
  return writeMessage(id, method, params);
}

std::string notificationBody(std::string_view method, const ParamsWriter& params) {
  return writeMessage(std::nullopt, method, params);
}

// The envelope keeps the order of these calls, as in {"jsonrpc":"2.0","id":7,"result":...}, while
// objects inside the result come out sorted by key.
std::string resultBody(const Id& id, const json::Value& result) {
  std::string out;
  json::Writer writer(out, {});
  writeAnswerHead(writer, id);
  writer.key("result");
  writer.value(result);
  writer.endObject();
  return out;
}

std::string errorBody(const Id& id, std::int64_t code, std::string_view message) {
  std::string out;
  json::Writer writer(out, {});
  writeAnswerHead(writer, id);
  writer.key("error");
  writer.beginObject();
  writer.key("code");
  writer.integer(code);
  writer.key("message");
  writer.string(message);
  // The first call closes the error object, the second the message that writeAnswerHead opened.
  writer.endObject();
  writer.endObject();
  return out;
}

}  // namespace mcp::jsonrpc
