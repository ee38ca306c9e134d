// JSON-RPC 2.0 messages as the MCP client exchanges them: one message per body,
// never a batch, written compactly with members in a fixed order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/base/error.h"
#include "lib/json/json.h"

namespace mcp::jsonrpc {

// The service may number its requests or name them with strings; an id is written
// back in the kind it came in.
using Id = std::variant<std::int64_t, std::string>;

struct Message {
  enum class Kind { request, notification, answer };

  Kind kind = Kind::notification;
  std::optional<Id> id;  // requests and answers
  std::string method;    // requests and notifications
  json::Value params;    // requests and notifications; null when absent
  json::Value result;    // answers without error; null when absent
  // Answers that carry an error object: its "message", the only part of it that
  // anyone reads.
  std::optional<std::string> error;
};

// Reads one message. Fails for text that is no JSON object or has members of the
// wrong kind, a version tag other than "2.0", an id that is neither a number nor a
// string, and an answer without id.
base::Result<Message> readMessage(std::string_view text);
// The same from a text the caller gives up: a large result string reuses its memory
// instead of being copied out of it (json::parseInPlace).
base::Result<Message> readMessageInPlace(std::string&& text);

// Writes the "params" value of a request or notification.
using ParamsWriter = std::function<void(json::Writer&)>;

// Compact bodies with the members "jsonrpc", "id", "method", "params" in this order
// (notifications have no "id"), "<", ">" and "&" left unescaped.
std::string requestBody(std::int64_t id, std::string_view method, const ParamsWriter& params);
std::string notificationBody(std::string_view method, const ParamsWriter& params);

// Bodies that answer a request of the service.
std::string resultBody(const Id& id, const json::Value& result);
std::string errorBody(const Id& id, std::int64_t code, std::string_view message);

}  // namespace mcp::jsonrpc
