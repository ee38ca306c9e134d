// The writers. write() is the streaming Writer run over a Value, so both give the
// same bytes; every string goes through appendString and every double through
// appendNumber.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "lib/base/utf8.h"
#include "lib/json/json.h"
#include "lib/json/scan.h"

namespace json {
namespace {

void appendAsciiEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
  }
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
  out.append(escape, sizeof escape);
}

// The escape for a non-ASCII rune, or empty when its UTF-8 bytes stand as they are.
std::string_view nonAsciiEscape(const base::DecodedRune& r) {
  if (!r.valid) return "\\ufffd";
  if (r.rune == 0x2028) return "\\u2028";
  if (r.rune == 0x2029) return "\\u2029";
  return {};
}

// Writes digits d1 d2 d3 ... meaning d1.d2d3... x 10^exponent without an exponent.
void appendPlain(std::string& out, std::string_view digits, int exponent) {
  const auto count = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else if (exponent + 1 >= count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    out.append(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
    out += '.';
    out.append(digits.substr(static_cast<std::size_t>(exponent + 1)));
  }
}

template <typename Levels>
bool popLevelWasEmpty(Levels& levels) {
  const bool wasEmpty = levels.back().empty;
  levels.pop_back();
  return wasEmpty;
}

}  // namespace

void appendString(std::string& out, std::string_view text, bool escapeHtml) {
  out += '"';
  std::size_t copied = 0;  // text[copied, i) is waiting to be copied unchanged
  std::size_t i = 0;
  while ((i = detail::skipPlainAscii(text, i, escapeHtml)) < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.append(text.substr(copied, i - copied));
      appendAsciiEscape(out, b);
      copied = ++i;
      continue;
    }
    const base::DecodedRune r = base::decodeRune(text, i);
    const std::string_view escape = nonAsciiEscape(r);
    if (!escape.empty()) {
      out.append(text.substr(copied, i - copied));
      out.append(escape);
      copied = i + r.width;
    }
    i += r.width;
  }
  out.append(text.substr(copied));
  out += '"';
}

void appendNumber(std::string& out, double value) {
  // Scientific notation gives the shortest digits that read back as the same double
  // (to_chars in fixed notation would write a large number's exact digits instead).
  char buf[32];
  char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* e = std::find(buf, end, 'e');
  const char* first = buf;
  if (*first == '-') out += *first++;
  std::string_view digits(first, e - first);  // "d" or "d.ddd"
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);

  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out.append(digits);
    out += exponent < 0 ? "e-" : "e+";
    char expBuf[8];
    out.append(expBuf, std::to_chars(expBuf, expBuf + sizeof expBuf, std::abs(exponent)).ptr);
    return;
  }
  std::string significant(digits.substr(0, 1));
  if (digits.size() > 2) significant.append(digits.substr(2));
  appendPlain(out, significant, exponent);
}

Writer::Writer(std::string& out, WriteOptions options) : out_(out), options_(options) {}

void Writer::drainEvery(std::size_t threshold, std::function<void(std::string_view)> drain) {
  drainThreshold_ = threshold;
  drain_ = std::move(drain);
}

void Writer::beforeValue() {
  if (out_.size() >= drainThreshold_) {
    drain_(out_);
    out_.clear();
  }
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (options_.indent) newline();
}

void Writer::newline() {
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  levels_.push_back({.isObject = true});
}

void Writer::endObject() {
  if (!popLevelWasEmpty(levels_) && options_.indent) newline();
  out_ += '}';
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back({.isObject = false});
}

void Writer::endArray() {
  if (!popLevelWasEmpty(levels_) && options_.indent) newline();
  out_ += ']';
}

void Writer::key(std::string_view name) {
  beforeValue();
  appendString(out_, name, options_.escapeHtml);
  out_ += options_.indent ? ": " : ":";
  afterKey_ = true;
}

void Writer::string(std::string_view text) {
  beforeValue();
  appendString(out_, text, options_.escapeHtml);
}

void Writer::number(double value) {
  beforeValue();
  appendNumber(out_, value);
}

void Writer::integer(std::int64_t value) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

namespace {

// An array or object of the Value being written, and how far the writer has got.
struct Cursor {
  const Array* array = nullptr;                // for an array
  std::vector<const Object::Member*> members;  // for an object, in key order
  std::size_t next = 0;
};

}  // namespace

// Walks the value with a stack of cursors instead of recursion, so that the depth of
// a value is limited by memory, not by the call stack.
void Writer::value(const Value& root) {
  std::vector<Cursor> open;
  // Writes `v` whole if it is a scalar; opens it otherwise.
  const auto start = [&](const Value& v) {
    switch (v.type()) {
      case Value::Type::null:
        return null();
      case Value::Type::boolean:
        return boolean(v.asBool());
      case Value::Type::number:
        return number(v.asNumber());
      case Value::Type::string:
        return string(v.asString());
      case Value::Type::array:
        beginArray();
        return open.push_back(Cursor{&v.asArray(), {}, 0});
      case Value::Type::object:
        beginObject();
        return open.push_back(Cursor{nullptr, v.asObject().sorted(), 0});
    }
  };
  // The next value to start, after closing every container that is finished.
  const auto advance = [&]() -> const Value* {
    while (!open.empty()) {
      Cursor& c = open.back();
      if (c.array != nullptr && c.next < c.array->size()) return &(*c.array)[c.next++];
      if (c.array == nullptr && c.next < c.members.size()) {
        const Object::Member* m = c.members[c.next++];
        key(m->first);
        return &m->second;
      }
      c.array != nullptr ? endArray() : endObject();
      open.pop_back();
    }
    return nullptr;
  };
  for (const Value* v = &root; v != nullptr; v = advance()) start(*v);
}

std::string write(const Value& value, const WriteOptions& options) {
  std::string out;
  Writer writer(out, options);
  writer.value(value);
  return out;
}

}  // namespace json
