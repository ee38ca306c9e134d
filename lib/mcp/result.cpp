#include "lib/mcp/result.h"

#include <array>
#include <cmath>
#include <utility>

#include "lib/base/base64.h"
#include "lib/base/text.h"

namespace mcp {
namespace {

struct KindName {
  ContentKind kind;
  std::string_view name;
};
constexpr std::array<KindName, 7> kKindNames{{
    {ContentKind::text, "text"},
    {ContentKind::image, "image"},
    {ContentKind::audio, "audio"},
    {ContentKind::resourceLink, "resource_link"},
    {ContentKind::resource, "resource"},
    {ContentKind::toolUse, "tool_use"},
    {ContentKind::toolResult, "tool_result"},
}};

std::optional<ContentKind> kindNamed(std::string_view name) {
  for (const auto& entry : kKindNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::string_view nameOf(ContentKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return {};
}

// The kinds a tool's own result is made of, as opposed to the tool_use and tool_result
// items of a conversation. Only they carry annotations, and only they may sit inside a
// tool_result item.
bool isContentBlock(ContentKind kind) {
  return kind != ContentKind::toolUse && kind != ContentKind::toolResult;
}

// ---------------------------------------------------------------------------
// Reading

// Reads members of the result and remembers the first failure. After a failure every
// read gives an empty value, so the readers of items and objects can be written as
// straight lists of fields and the failure checked once at the end. Strings, maps and
// values are moved out of the result, which is read once and then dropped: a large
// text is never held twice.
class FieldReader {
 public:
  bool failed() const { return failure_.has_value(); }
  base::Error failure() const { return *failure_; }
  void fail(base::Error error) {
    if (!failure_) failure_ = std::move(error);
  }

  // The member, or nullptr when it is missing or null: both mean "empty".
  json::Value* member(json::Object& object, std::string_view key) const {
    json::Value* value = object.find(key);
    return value == nullptr || value->isNull() || failed() ? nullptr : value;
  }

  // The value when it is of `type`; otherwise a failure naming where it sits.
  json::Value* expect(json::Value* value, json::Value::Type type, const std::string& path) {
    if (value == nullptr || value->type() == type) return value;
    fail(base::Error(path + ": expected " + std::string(json::describeType(type)) + ", found " +
                     std::string(json::describeType(value->type()))));
    return nullptr;
  }

  json::Value* typed(json::Object& object, std::string_view key, json::Value::Type type,
                     const std::string& path) {
    return expect(member(object, key), type, memberPath(path, key));
  }

  std::string string(json::Object& object, std::string_view key, const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::string, path);
    return value ? value->takeString() : std::string();
  }

  double number(json::Object& object, std::string_view key, const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::number, path);
    return value ? value->asNumber() : 0;
  }

  bool boolean(json::Object& object, std::string_view key, const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::boolean, path);
    return value ? value->asBool() : false;
  }

  json::Object map(json::Object& object, std::string_view key, const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::object, path);
    return value ? std::move(value->asObject()) : json::Object();
  }

  // A JSON null stands for "nothing" here too, like a missing member.
  std::optional<json::Value> anyValue(json::Object& object, std::string_view key) const {
    json::Value* value = member(object, key);
    return value ? std::optional<json::Value>(std::move(*value)) : std::nullopt;
  }

  std::optional<std::int64_t> integer(json::Object& object, std::string_view key,
                                      const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::number, path);
    if (value == nullptr) return std::nullopt;
    std::optional<std::int64_t> exact = value->asInt64();
    if (!exact) fail(base::Error(memberPath(path, key) + ": expected a 64-bit integer"));
    return exact;
  }

  std::optional<Bytes> bytes(json::Object& object, std::string_view key, const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::string, path);
    if (value == nullptr) return std::nullopt;
    auto decoded = base::decodeBase64(value->asString());
    if (!decoded) {
      fail(base::wrap(memberPath(path, key), decoded.error()));
      return std::nullopt;
    }
    return std::move(*decoded);
  }

  // The array's elements with their paths; empty when the member is missing or null.
  template <typename Element, typename ReadElement>
  std::vector<Element> list(json::Object& object, std::string_view key, const std::string& path,
                            ReadElement readElement) {
    std::vector<Element> elements;
    const std::string listPath = memberPath(path, key);
    json::Value* value = expect(member(object, key), json::Value::Type::array, listPath);
    if (value == nullptr) return elements;
    for (std::size_t i = 0; i < value->asArray().size() && !failed(); ++i) {
      elements.push_back(
          readElement(value->asArray()[i], listPath + "[" + std::to_string(i) + "]"));
    }
    return elements;
  }

  std::vector<std::string> strings(json::Object& object, std::string_view key,
                                   const std::string& path) {
    return list<std::string>(object, key, path, [this](json::Value& v, const std::string& at) {
      json::Value* s = expect(v.isNull() ? nullptr : &v, json::Value::Type::string, at);
      return s ? s->takeString() : std::string();
    });
  }

  static std::string memberPath(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  // Stands for a null object; nothing is ever found in it, so nothing is moved out.
  json::Object& emptyObject() { return empty_; }

 private:
  std::optional<base::Error> failure_;
  json::Object empty_;
};

// The object at `value`, or an empty one for null (a null object reads as empty).
json::Object* objectAt(FieldReader& reader, json::Value& value, const std::string& path) {
  if (value.isNull()) return &reader.emptyObject();
  json::Value* object = reader.expect(&value, json::Value::Type::object, path);
  return object ? &object->asObject() : nullptr;
}

std::optional<Annotations> readAnnotations(FieldReader& reader, json::Object& item,
                                           const std::string& path) {
  json::Value* value = reader.typed(item, "annotations", json::Value::Type::object, path);
  if (value == nullptr) return std::nullopt;
  const std::string at = FieldReader::memberPath(path, "annotations");
  json::Object& object = value->asObject();
  return Annotations{
      .audience = reader.strings(object, "audience", at),
      .lastModified = reader.string(object, "lastModified", at),
      .priority = reader.number(object, "priority", at),
  };
}

Icon readIcon(FieldReader& reader, json::Value& value, const std::string& path) {
  json::Object* object = objectAt(reader, value, path);
  if (object == nullptr) return {};
  return Icon{
      .src = reader.string(*object, "src", path),
      .mimeType = reader.string(*object, "mimeType", path),
      .sizes = reader.strings(*object, "sizes", path),
      .theme = reader.string(*object, "theme", path),
  };
}

std::optional<EmbeddedResource> readEmbeddedResource(FieldReader& reader, json::Object& item,
                                                     const std::string& path) {
  json::Value* value = reader.typed(item, "resource", json::Value::Type::object, path);
  if (value == nullptr) return std::nullopt;
  const std::string at = FieldReader::memberPath(path, "resource");
  json::Object& object = value->asObject();
  return EmbeddedResource{
      .uri = reader.string(object, "uri", at),
      .mimeType = reader.string(object, "mimeType", at),
      .text = reader.string(object, "text", at),
      .blob = reader.bytes(object, "blob", at),
      .meta = reader.map(object, "_meta", at),
  };
}

ContentItem readContentItem(FieldReader& reader, json::Value& value, const std::string& path,
                            bool nested);

// The members that the item's kind names; every other member is ignored.
void readKindFields(FieldReader& reader, json::Object& object, const std::string& path,
                    ContentItem& item) {
  switch (item.kind) {
    case ContentKind::text:
      item.text = reader.string(object, "text", path);
      break;
    case ContentKind::image:
    case ContentKind::audio:
      item.mimeType = reader.string(object, "mimeType", path);
      item.data = reader.bytes(object, "data", path).value_or(Bytes());
      break;
    case ContentKind::resourceLink:
      item.mimeType = reader.string(object, "mimeType", path);
      item.uri = reader.string(object, "uri", path);
      item.name = reader.string(object, "name", path);
      item.title = reader.string(object, "title", path);
      item.description = reader.string(object, "description", path);
      item.size = reader.integer(object, "size", path);
      item.icons = reader.list<Icon>(
          object, "icons", path,
          [&reader](json::Value& v, const std::string& at) { return readIcon(reader, v, at); });
      break;
    case ContentKind::resource:
      item.resource = readEmbeddedResource(reader, object, path);
      break;
    case ContentKind::toolUse:
      item.id = reader.string(object, "id", path);
      item.name = reader.string(object, "name", path);
      item.input = reader.map(object, "input", path);
      break;
    case ContentKind::toolResult:
      item.toolUseId = reader.string(object, "toolUseId", path);
      item.content = reader.list<ContentItem>(
          object, "content", path, [&reader](json::Value& v, const std::string& at) {
            return readContentItem(reader, v, at, /*nested=*/true);
          });
      item.structuredContent = reader.anyValue(object, "structuredContent");
      item.isError = reader.boolean(object, "isError", path);
      break;
  }
  if (isContentBlock(item.kind)) item.annotations = readAnnotations(reader, object, path);
  item.meta = reader.map(object, "_meta", path);
}

base::Error nestedContentError(base::Error error) {
  return base::wrap("tool_result nested content", std::move(error));
}

ContentItem readContentItem(FieldReader& reader, json::Value& value, const std::string& path,
                            bool nested) {
  if (value.isNull()) {
    base::Error nil("nil content");
    reader.fail(nested ? nestedContentError(nil) : nil);
    return {};
  }
  json::Value* object = reader.expect(&value, json::Value::Type::object, path);
  if (object == nullptr) return {};
  const std::string type = reader.string(object->asObject(), "type", path);
  if (reader.failed()) return {};
  const std::optional<ContentKind> kind = kindNamed(type);
  if (nested && !(kind && isContentBlock(*kind))) {
    reader.fail(nestedContentError(base::Error("invalid content type " + base::quote(type))));
    return {};
  }
  if (!kind) {
    reader.fail(base::Error("unrecognized content type " + base::quote(type)));
    return {};
  }
  ContentItem item;
  item.kind = *kind;
  readKindFields(reader, object->asObject(), path, item);
  return item;
}

// ---------------------------------------------------------------------------
// Writing

void writeMap(json::Writer& writer, const json::Object& map) { writer.value(json::Value(map)); }

void writeStrings(json::Writer& writer, const std::vector<std::string>& strings) {
  writer.beginArray();
  for (const auto& s : strings) writer.string(s);
  writer.endArray();
}

void member(json::Writer& writer, std::string_view key, std::string_view text) {
  writer.key(key);
  writer.string(text);
}

void memberIfNotEmpty(json::Writer& writer, std::string_view key, std::string_view text) {
  if (!text.empty()) member(writer, key, text);
}

void bytesMember(json::Writer& writer, std::string_view key, const Bytes& bytes) {
  member(writer, key, base::encodeBase64(bytes));
}

void metaIfNotEmpty(json::Writer& writer, const json::Object& meta) {
  if (meta.empty()) return;
  writer.key("_meta");
  writeMap(writer, meta);
}

void sizeIfSent(json::Writer& writer, const std::optional<std::int64_t>& size) {
  if (!size) return;
  writer.key("size");
  writer.integer(*size);
}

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
  if (isContentBlock(item.kind)) annotationsIfSent(writer, item.annotations);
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

std::optional<double> firstNonFinite(const std::vector<ContentItem>& items);

std::optional<double> firstNonFinite(const ContentItem& item) {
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
  if (std::isnan(nonFinite)) return "NaN";
  return nonFinite > 0 ? "+Inf" : "-Inf";
}

}  // namespace

base::Result<ToolResult> readToolResult(json::Value&& result) {
  FieldReader reader;
  json::Object* object = objectAt(reader, result, "result");
  if (object == nullptr) return std::unexpected(reader.failure());
  ToolResult read{
      .meta = reader.map(*object, "_meta", ""),
      .content = reader.list<ContentItem>(*object, "content", "",
                                          [&reader](json::Value& v, const std::string& at) {
                                            return readContentItem(reader, v, at, /*nested=*/false);
                                          }),
      .structuredContent = reader.anyValue(*object, "structuredContent"),
      .isError = reader.boolean(*object, "isError", ""),
  };
  if (reader.failed()) return std::unexpected(reader.failure());
  return read;
}

base::Result<ToolResult> readToolResult(const json::Value& result) {
  return readToolResult(json::Value(result));
}

base::Result<std::string> writeEnvelope(const ToolResult& result) {
  std::string out;
  auto written = writeEnvelope(result, [&out](std::string_view piece) { out += piece; });
  if (!written) return std::unexpected(std::move(written.error()));
  return out;
}

base::Status writeEnvelope(const ToolResult& result,
                           const std::function<void(std::string_view)>& write) {
  for (const auto& found : {firstNonFinite(result.meta), firstNonFinite(result.content),
                            firstNonFinite(result.structuredContent)}) {
    if (found) return std::unexpected(base::Error("cannot write " + spell(*found) + " as JSON"));
  }
  constexpr std::size_t kPiece = 1 << 20;
  std::string out;
  json::Writer writer(out, {.indent = true, .escapeHtml = true});
  writer.drainEvery(kPiece, write);
  writer.beginObject();
  metaIfNotEmpty(writer, result.meta);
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
  write(out);
  return {};
}

}  // namespace mcp
