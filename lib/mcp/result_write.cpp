// Writing a tool's result as the --json envelope: indented, HTML-safe JSON, handed out
// in pieces; NaN and the infinities, which JSON cannot hold, refused first.
#include "lib/mcp/result.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/base64.h"
#include "lib/mcp/result_kinds.h"

namespace mcp {
namespace {

using detail::isContentBlock;
using detail::nameOf;

// Wraps the map in a json::Value, the form in which the writer takes whole values.
void writeMap(json::Writer& writer, const json::Object& map) { writer.value(json::Value(map)); }

// An empty list would still produce an array, so callers that want the member left out test for
// emptiness before they write its key.
void writeStrings(json::Writer& writer, const std::vector<std::string>& strings) {
  writer.beginArray();
  for (const auto& s : strings) writer.string(s);
  writer.endArray();
}

// Writes the member even when the text is empty, for fields that must show regardless. The writer
// has to be inside an open object.
void member(json::Writer& writer, std::string_view key, std::string_view text) {
  writer.key(key);
  writer.string(text);
}

// An empty string and an absent one are the same in a ToolResult, so neither is shown.
void memberIfNotEmpty(json::Writer& writer, std::string_view key, std::string_view text) {
  if (!text.empty()) member(writer, key, text);
}

// No bytes give an empty string, not a missing member; callers decide beforehand whether the
// member appears. The bytes 00 FF become "AP8=".
void bytesMember(json::Writer& writer, std::string_view key, const Bytes& bytes) {
  member(writer, key, base::encodeBase64(bytes));
}

void metaIfNotEmpty(json::Writer& writer, const json::Object& meta) {
  if (meta.empty()) return;
  writer.key("_meta");
  writeMap(writer, meta);
}

// Tests the optional and not the number, so a size of 0 is written. It goes out as an integer
// because a double could not carry 9007199254740993 exactly.
void sizeIfSent(json::Writer& writer, const std::optional<std::int64_t>& size) {
  if (!size) return;
  writer.key("size");
  writer.integer(*size);
}

// Once annotations are present the braces are written even if no member follows, so annotations
// holding only a priority of 0 appear as {}.
void annotationsIfSent(json::Writer& writer, const std::optional<Annotations>& annotations) {
  if (!annotations) return;
  writer.key("annotations");
  writer.beginObject();
  if (!annotations->audience.empty()) {
    writer.key("audience");
    writeStrings(writer, annotations->audience);
  }
  memberIfNotEmpty(writer, "lastModified", annotations->lastModified);
  if (annotations->priority != 0) {
    writer.key("priority");
    writer.number(annotations->priority);
  }
  writer.endObject();
}

// Only src is written unconditionally, so an icon without any data still appears, with an empty
// src, and keeps its place in the list.
void iconsIfNotEmpty(json::Writer& writer, const std::vector<Icon>& icons) {
  if (icons.empty()) return;
  writer.key("icons");
  writer.beginArray();
  for (const Icon& icon : icons) {
    writer.beginObject();
    member(writer, "src", icon.src);
    memberIfNotEmpty(writer, "mimeType", icon.mimeType);
    if (!icon.sizes.empty()) {
      writer.key("sizes");
      writeStrings(writer, icon.sizes);
    }
    memberIfNotEmpty(writer, "theme", icon.theme);
    writer.endObject();
  }
  writer.endArray();
}

void resourceIfSent(json::Writer& writer, const std::optional<EmbeddedResource>& resource) {
  if (!resource) return;
  writer.key("resource");
  writer.beginObject();
  member(writer, "uri", resource->uri);
  memberIfNotEmpty(writer, "mimeType", resource->mimeType);
  memberIfNotEmpty(writer, "text", resource->text);
  // The optional decides, not the length: a blob that was sent empty is written as "".
  if (resource->blob) bytesMember(writer, "blob", *resource->blob);
  metaIfNotEmpty(writer, resource->meta);
  writer.endObject();
}

void structuredContentIfSent(json::Writer& writer, const std::optional<json::Value>& value) {
  if (!value) return;
  writer.key("structuredContent");
  writer.value(*value);
}

// Nested items of a tool_result share one layout whatever their kind, in which every
// member but the type is left out when empty.
void writeNestedItem(json::Writer& writer, const ContentItem& item) {
  // There is no switch on the kind, so a hand-built item shows whatever shared fields it has
  // filled. The item's own content, input, ids, structured content and error flag are not written,
  // which ends the nesting at this level.
  writer.beginObject();
  member(writer, "type", nameOf(item.kind));
  memberIfNotEmpty(writer, "text", item.text);
  memberIfNotEmpty(writer, "mimeType", item.mimeType);
  if (!item.data.empty()) bytesMember(writer, "data", item.data);
  resourceIfSent(writer, item.resource);
  memberIfNotEmpty(writer, "uri", item.uri);
  memberIfNotEmpty(writer, "name", item.name);
  memberIfNotEmpty(writer, "title", item.title);
  memberIfNotEmpty(writer, "description", item.description);
  sizeIfSent(writer, item.size);
  metaIfNotEmpty(writer, item.meta);
  annotationsIfSent(writer, item.annotations);
  iconsIfNotEmpty(writer, item.icons);
  writer.endObject();
}

// At the top level some fields show even when empty: an image without data still gets "mimeType"
// and "data", both "". The name is unconditional for a tool_use but optional for a resource_link.
// The switch has no default, so a new kind needs a case here or its fields are left out.
void writeKindFields(json::Writer& writer, const ContentItem& item) {
  switch (item.kind) {
    case ContentKind::text:
      member(writer, "text", item.text);
      break;
    case ContentKind::image:
    case ContentKind::audio:
      member(writer, "mimeType", item.mimeType);
      bytesMember(writer, "data", item.data);
      break;
    case ContentKind::resourceLink:
      memberIfNotEmpty(writer, "mimeType", item.mimeType);
      memberIfNotEmpty(writer, "uri", item.uri);
      memberIfNotEmpty(writer, "name", item.name);
      memberIfNotEmpty(writer, "title", item.title);
      memberIfNotEmpty(writer, "description", item.description);
      sizeIfSent(writer, item.size);
      break;
    case ContentKind::resource:
      resourceIfSent(writer, item.resource);
      break;
    case ContentKind::toolUse:
      member(writer, "id", item.id);
      member(writer, "name", item.name);
      writer.key("input");
      writeMap(writer, item.input);
      break;
    case ContentKind::toolResult:
      member(writer, "toolUseId", item.toolUseId);
      writer.key("content");
      writer.beginArray();
      // Nested items take the flat layout of writeNestedItem instead of coming back through this
      // switch.
      for (const ContentItem& nested : item.content) writeNestedItem(writer, nested);
      writer.endArray();
      structuredContentIfSent(writer, item.structuredContent);
      if (item.isError) {
        writer.key("isError");
        writer.boolean(true);
      }
      break;
  }
}

void writeContentItem(json::Writer& writer, const ContentItem& item) {
  writer.beginObject();
  member(writer, "type", nameOf(item.kind));
  writeKindFields(writer, item);
  metaIfNotEmpty(writer, item.meta);
  // Annotations set by hand on a tool_use or tool_result item are left out here, though their
  // priority is still checked for being finite.
  if (isContentBlock(item.kind)) annotationsIfSent(writer, item.annotations);
  // Icons follow _meta and annotations in the output, which is why they are written here and not
  // with the other resource_link fields.
  if (item.kind == ContentKind::resourceLink) iconsIfNotEmpty(writer, item.icons);
  writer.endObject();
}

// JSON has no form for NaN and the infinities; a result built by hand may hold them.
std::optional<double> firstNonFinite(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::number:
      if (!std::isfinite(value.asNumber())) return value.asNumber();
      return std::nullopt;
    case json::Value::Type::array:
      // Depth first and in order, so the first offending number met is the one reported. The
      // number itself is returned, since the error message has to say which of the three it is.
      for (const auto& element : value.asArray()) {
        if (auto found = firstNonFinite(element)) return found;
      }
      return std::nullopt;
    case json::Value::Type::object:
      for (const auto& [key, element] : value.asObject().members()) {
        if (auto found = firstNonFinite(element)) return found;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<double> firstNonFinite(const json::Object& map) {
  return firstNonFinite(json::Value(map));
}

std::optional<double> firstNonFinite(const std::optional<json::Value>& value) {
  return value ? firstNonFinite(*value) : std::nullopt;
}

// Declared ahead because the overloads for an item and for a list of items call each other: an
// item's content is again a list of items.
std::optional<double> firstNonFinite(const std::vector<ContentItem>& items);

std::optional<double> firstNonFinite(const ContentItem& item) {
  // The kind is not consulted, so a NaN in the input of a text item is refused although that field
  // would not be written. All six places are searched before the loop below picks the first find,
  // _meta ahead of the rest.
  std::array<std::optional<double>, 6> found{
      firstNonFinite(item.meta),
      firstNonFinite(item.input),
      firstNonFinite(item.structuredContent),
      item.resource ? firstNonFinite(item.resource->meta) : std::nullopt,
      item.annotations && !std::isfinite(item.annotations->priority)
          ? std::optional<double>(item.annotations->priority)
          : std::nullopt,
      firstNonFinite(item.content),
  };
  for (const auto& f : found) {
    if (f) return f;
  }
  return std::nullopt;
}

std::optional<double> firstNonFinite(const std::vector<ContentItem>& items) {
  for (const ContentItem& item : items) {
    if (auto found = firstNonFinite(item)) return found;
  }
  return std::nullopt;
}

std::string spell(double nonFinite) {
  // NaN has to be tested first: it compares false with everything and would otherwise come out as
  // "-Inf". The argument must not be finite, as a plain 1 would be spelled "+Inf".
  if (std::isnan(nonFinite)) return "NaN";
  return nonFinite > 0 ? "+Inf" : "-Inf";
}

}  // namespace

// Collects the pieces of the streaming overload below. On a refusal the caller gets only the error
// and no partial text.
base::Result<std::string> writeEnvelope(const ToolResult& result) {
  std::string out;
  auto written = writeEnvelope(result, [&out](std::string_view piece) { out += piece; });
  if (!written) return std::unexpected(std::move(written.error()));
  return out;
}

base::Status writeEnvelope(const ToolResult& result,
                           const std::function<void(std::string_view)>& write) {
  // Everything is searched before the first byte is written, because pieces already handed to the
  // callback could not be taken back. On a refusal the callback is not called at all.
  for (const auto& found : {firstNonFinite(result.meta), firstNonFinite(result.content),
                            firstNonFinite(result.structuredContent)}) {
    if (found) return std::unexpected(base::Error("cannot write " + spell(*found) + " as JSON"));
  }
  constexpr std::size_t kPiece = 1 << 20;
  // The writer appends to this buffer, so it is declared first and outlives the writer.
  std::string out;
  json::Writer writer(out, {.indent = true, .escapeHtml = true});
  // Pieces of about 1 MiB (1 << 20 bytes) keep a large envelope from having to be gathered here as
  // one string.
  writer.drainEvery(kPiece, write);
  writer.beginObject();
  metaIfNotEmpty(writer, result.meta);
  // Written unconditionally, so a result without content still shows an empty array.
  writer.key("content");
  writer.beginArray();
  for (const ContentItem& item : result.content) writeContentItem(writer, item);
  writer.endArray();
  structuredContentIfSent(writer, result.structuredContent);
  if (result.isError) {
    writer.key("isError");
    writer.boolean(true);
  }
  writer.endObject();
  // Hands over what is still in the buffer after the last drain; without this call the end of the
  // envelope would be lost.
  write(out);
  return {};
}

}  // namespace mcp
