// The result of one MCP tool call, as this client holds it: what survives reading
// the `result` member of a tools/call answer, and the indented JSON envelope that
// shows it whole.
//
// Every field that the service left out or sent as null holds its empty value, so a
// writer can tell "absent" from "present" only where the distinction is kept on
// purpose (std::optional): annotations, an embedded resource, its blob, a size and
// structured content.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"

namespace mcp {

// Raw bytes, decoded from base64 when read and encoded again when written.
using Bytes = std::vector<std::uint8_t>;

struct Annotations {
  std::vector<std::string> audience;  // role names such as "user" and "assistant"
  std::string lastModified;
  double priority = 0;
};

struct Icon {
  std::string src;
  std::string mimeType;
  std::vector<std::string> sizes;
  std::string theme;
};

struct EmbeddedResource {
  std::string uri;
  std::string mimeType;
  std::string text;
  std::optional<Bytes> blob;  // a blob that was sent is kept even when it holds no bytes
  json::Object meta;          // "_meta"
};

enum class ContentKind { text, image, audio, resourceLink, resource, toolUse, toolResult };

// One entry of a result's content. Which fields a kind uses is fixed by `kind`; the
// others stay empty. The same record serves the nested items of a tool_result item,
// which may only be text, image, audio, resource_link or resource.
struct ContentItem {
  ContentKind kind = ContentKind::text;

  std::string text;      // text
  std::string mimeType;  // image, audio, resource_link
  Bytes data;            // image, audio

  std::string uri;                   // resource_link
  std::string name;                  // resource_link, tool_use
  std::string title;                 // resource_link
  std::string description;           // resource_link
  std::optional<std::int64_t> size;  // resource_link; a size that was sent, even 0
  std::vector<Icon> icons;           // resource_link

  std::optional<EmbeddedResource> resource;  // resource

  std::string id;      // tool_use
  json::Object input;  // tool_use

  std::string toolUseId;                         // tool_result
  std::vector<ContentItem> content;              // tool_result
  std::optional<json::Value> structuredContent;  // tool_result
  bool isError = false;                          // tool_result

  json::Object meta;                       // "_meta", every kind
  std::optional<Annotations> annotations;  // all kinds but tool_use and tool_result
};

struct ToolResult {
  json::Object meta;  // "_meta"
  std::vector<ContentItem> content;
  std::optional<json::Value> structuredContent;  // never holds a JSON null
  bool isError = false;
};

// Reads a tools/call `result` member. Unknown members are ignored; null or missing
// members give empty fields. Errors: a member of the wrong JSON kind, invalid base64
// in "data" or "blob", "unrecognized content type \"video\"", "nil content",
// "tool_result nested content: invalid content type \"tool_use\"".
// The first form moves the strings and values out of `result` instead of copying
// them, so that a large text is not held twice; the second reads a copy.
base::Result<ToolResult> readToolResult(json::Value&& result);
base::Result<ToolResult> readToolResult(const json::Value& result);

// The whole result as an indented JSON document with "<", ">" and "&" escaped, and
// no trailing newline. Fails only for a value that JSON cannot hold (a number that
// is not finite), which a result read by readToolResult never contains.
base::Result<std::string> writeEnvelope(const ToolResult& result);
// The same document handed to `write` in pieces as it is produced, so that a large
// result is never held whole as text. When it fails, nothing has been written.
base::Status writeEnvelope(const ToolResult& result,
                           const std::function<void(std::string_view)>& write);

}  // namespace mcp
