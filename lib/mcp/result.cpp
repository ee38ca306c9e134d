// Reading a tool's result: the members each kind of content item names, checked for
// their types, with a failure that says where it sits.
#include "lib/mcp/result.h"

#include <optional>
#include <string>
#include <utility>

#include "lib/base/base64.h"
#include "lib/base/text.h"
#include "lib/mcp/result_kinds.h"

namespace mcp {
namespace {

using detail::isContentBlock;
using detail::kindNamed;

// Reads members of the result and remembers the first failure. After a failure every
// read gives an empty value, so the readers of items and objects can be written as
// straight lists of fields and the failure checked once at the end. Strings, maps and
// values are moved out of the result, which is read once and then dropped: a large
// text is never held twice.
class FieldReader {
 public:
  bool failed() const { return failure_.has_value(); }
  // Dereferences the optional unchecked, so call it only once failed() is true.
  base::Error failure() const { return *failure_; }
  // Later failures are dropped, so the order in which fields are read decides which error the
  // caller sees.
  void fail(base::Error error) {
    if (!failure_) failure_ = std::move(error);
  }

  // The member, or nullptr when it is missing or null: both mean "empty".
  json::Value* member(json::Object& object, std::string_view key) const {
    json::Value* value = object.find(key);
    // The failed() test is what turns reads by key into empty ones after a failure: they all look
    // their member up here.
    return value == nullptr || value->isNull() || failed() ? nullptr : value;
  }

  // The value when it is of `type`; otherwise a failure naming where it sits.
  json::Value* expect(json::Value* value, json::Value::Type type, const std::string& path) {
    // A nullptr passes through without a failure, which keeps an absent member legal. A nullptr
    // result alone therefore does not mean failure; failed() tells the two apart.
    if (value == nullptr || value->type() == type) return value;
    fail(base::Error(path + ": expected " + std::string(json::describeType(type)) + ", found " +
                     std::string(json::describeType(value->type()))));
    return nullptr;
  }

  // Gives nullptr for a missing or null member, a wrong type or an earlier failure; of these only
  // the wrong type records anything.
  json::Value* typed(json::Object& object, std::string_view key, json::Value::Type type,
                     const std::string& path) {
    return expect(member(object, key), type, memberPath(path, key));
  }

  std::string string(json::Object& object, std::string_view key, const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::string, path);
    // Takes the text out of the tree, so each string member is to be read only once.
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
    // Accepts a value of whatever type, so it needs no path and cannot fail. The const covers the
    // reader only: the value is still moved out of the object.
    json::Value* value = member(object, key);
    return value ? std::optional<json::Value>(std::move(*value)) : std::nullopt;
  }

  std::optional<std::int64_t> integer(json::Object& object, std::string_view key,
                                      const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::number, path);
    if (value == nullptr) return std::nullopt;
    std::optional<std::int64_t> exact = value->asInt64();
    // A number that asInt64 cannot give is a failure, not an absent value, although both return
    // nullopt.
    if (!exact) fail(base::Error(memberPath(path, key) + ": expected a 64-bit integer"));
    return exact;
  }

  std::optional<Bytes> bytes(json::Object& object, std::string_view key, const std::string& path) {
    json::Value* value = typed(object, key, json::Value::Type::string, path);
    // A missing or null member gives nullopt, while a string that decodes to no bytes gives a
    // present, empty value. Callers rely on this to keep a blob that was sent empty.
    if (value == nullptr) return std::nullopt;
    // The text is only looked at, not taken, because decoding fills a buffer of its own.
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
    // Stops after the first element that fails. That element, perhaps half filled, is still in the
    // list, so the list must not be used once failed() is true. Paths grow with the nesting: the
    // first icon of the third content item is read as "content[2].icons[0]".
    for (std::size_t i = 0; i < value->asArray().size() && !failed(); ++i) {
      elements.push_back(
          readElement(value->asArray()[i], listPath + "[" + std::to_string(i) + "]"));
    }
    return elements;
  }

  std::vector<std::string> strings(json::Object& object, std::string_view key,
                                   const std::string& path) {
    return list<std::string>(object, key, path, [this](json::Value& v, const std::string& at) {
      // A null element becomes an empty string instead of being skipped, so the others keep their
      // positions: ["a",null] gives "a" and "".
      json::Value* s = expect(v.isNull() ? nullptr : &v, json::Value::Type::string, at);
      return s ? s->takeString() : std::string();
    });
  }

  static std::string memberPath(const std::string& path, std::string_view key) {
    // An empty path means the top level, which avoids a leading dot: "" and "isError" give
    // "isError", while "content[0]" and "text" give "content[0].text".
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
  // Null gives a usable pointer, so a nullptr from here always comes with a recorded failure. The
  // empty object belongs to the reader and is valid only as long as it lives.
  if (value.isNull()) return &reader.emptyObject();
  json::Value* object = reader.expect(&value, json::Value::Type::object, path);
  return object ? &object->asObject() : nullptr;
}

std::optional<Annotations> readAnnotations(FieldReader& reader, json::Object& item,
                                           const std::string& path) {
  json::Value* value = reader.typed(item, "annotations", json::Value::Type::object, path);
  // Missing or null annotations give nullopt, but an empty object gives a present record with
  // empty fields.
  if (value == nullptr) return std::nullopt;
  const std::string at = FieldReader::memberPath(path, "annotations");
  json::Object& object = value->asObject();
  // A braced list is evaluated in the order written, so with several bad members the first one
  // listed here is reported.
  return Annotations{
      .audience = reader.strings(object, "audience", at),
      .lastModified = reader.string(object, "lastModified", at),
      .priority = reader.number(object, "priority", at),
  };
}

Icon readIcon(FieldReader& reader, json::Value& value, const std::string& path) {
  json::Object* object = objectAt(reader, value, path);
  // Reached only for a value of the wrong type. A null icon reads as one with empty fields and is
  // no failure.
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
  // Text and blob are read independently, so a resource that carries both keeps both.
  return EmbeddedResource{
      .uri = reader.string(object, "uri", at),
      .mimeType = reader.string(object, "mimeType", at),
      .text = reader.string(object, "text", at),
      .blob = reader.bytes(object, "blob", at),
      .meta = reader.map(object, "_meta", at),
  };
}

// Declared ahead because readKindFields and readContentItem call each other for the content of a
// tool_result.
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
      // Missing data and data without bytes both end as empty here, unlike a resource's blob,
      // which keeps the difference.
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
      // The nested flag limits these items to content blocks. A tool_result inside a tool_result
      // is refused, so the recursion ends after one level.
      item.content = reader.list<ContentItem>(
          object, "content", path, [&reader](json::Value& v, const std::string& at) {
            return readContentItem(reader, v, at, /*nested=*/true);
          });
      item.structuredContent = reader.anyValue(object, "structuredContent");
      item.isError = reader.boolean(object, "isError", path);
      break;
  }
  // For the other kinds the member is not even looked up, so annotations of a wrong type on a
  // tool_use item cause no failure.
  if (isContentBlock(item.kind)) item.annotations = readAnnotations(reader, object, path);
  item.meta = reader.map(object, "_meta", path);
}

// Puts the context in front of the message, as in "tool_result nested content: nil content".
base::Error nestedContentError(base::Error error) {
  return base::wrap("tool_result nested content", std::move(error));
}

ContentItem readContentItem(FieldReader& reader, json::Value& value, const std::string& path,
                            bool nested) {
  // A null item is an error, unlike a null icon or a null string in a list. This check must come
  // before expect, which would report a type mismatch instead.
  if (value.isNull()) {
    base::Error nil("nil content");
    reader.fail(nested ? nestedContentError(nil) : nil);
    return {};
  }
  json::Value* object = reader.expect(&value, json::Value::Type::object, path);
  if (object == nullptr) return {};
  const std::string type = reader.string(object->asObject(), "type", path);
  // A "type" of the wrong JSON type has come back as an empty string; the recorded failure already
  // names the member, so no kind is looked up.
  if (reader.failed()) return {};
  const std::optional<ContentKind> kind = kindNamed(type);
  // Tested before the general check so that unknown and disallowed kinds share one message inside
  // a tool_result. There "video" gives an invalid content type with the nested prefix; at the top
  // level it gives an unrecognized content type.
  if (nested && !(kind && isContentBlock(*kind))) {
    reader.fail(nestedContentError(base::Error("invalid content type " + base::quote(type))));
    return {};
  }
  if (!kind) {
    reader.fail(base::Error("unrecognized content type " + base::quote(type)));
    return {};
  }
  ContentItem item;
  // Must be set before readKindFields, which chooses the members to read by it.
  item.kind = *kind;
  readKindFields(reader, object->asObject(), path, item);
  return item;
}

}  // namespace

base::Result<ToolResult> readToolResult(json::Value&& result) {
  FieldReader reader;
  // The name "result" appears only when the value itself has the wrong type. Its members are read
  // with an empty path, so their errors begin with "content[0]" and not "result.content[0]". A
  // null result succeeds and gives an empty ToolResult.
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
  // The one check for all the reads above. Without it, a partly filled result would be returned as
  // a success.
  if (reader.failed()) return std::unexpected(reader.failure());
  return read;
}

base::Result<ToolResult> readToolResult(const json::Value& result) {
  // The explicit copy leaves the caller's value untouched and, being a temporary, selects the
  // overload that moves. Passing `result` itself would call this same function again without end.
  return readToolResult(json::Value(result));
}

}  // namespace mcp
