// JSON values, a reader and writers with this program's rules.
//
// Reading (RFC 8259): exactly one value with optional JSON white space around it;
// every number is held as a double (one too large for a double is an error);
// string escapes are resolved, surrogate pairs joined, and each unpaired surrogate
// escape and each invalid UTF-8 byte becomes U+FFFD; a repeated key's last value
// wins; nesting deeper than the limit is an error instead of a stack overflow.
//
// Writing: object members in the byte order of their keys; numbers in the shortest
// form that reads back as the same double, plain from 1e-6 up to 1e21 (and for 0),
// exponent notation otherwise; optional escaping of "<", ">" and "&".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace json {

class Value;
using Array = std::vector<Value>;

// An object's members, kept in the order they were read or first set. A reader
// keeps repeated keys (callers such as the saved-login reader walk members in
// document order); lookups and writers see only the last value of each key.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;
  Object(std::initializer_list<Member> members);

  // Makes room for `n` members, so that a reader that knows the count wastes no capacity.
  void reserve(std::size_t n);

  // The last member named `key`, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the value of the last member named `key`, or appends a new member.
  void set(std::string key, Value value);
  // Appends without looking for an earlier member of the same name (readers use this).
  void append(std::string key, Value value);

  bool empty() const;
  // Members in document order, repeated keys included.
  const std::vector<Member>& members() const { return members_; }
  // One pointer per distinct key (its last member), sorted by the keys' UTF-8 bytes.
  std::vector<const Member*> sorted() const;

  friend bool operator==(const Object& a, const Object& b);  // compares sorted()

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Type { null, boolean, number, string, array, object };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(Number{d, std::nullopt}) {}
  Value(int i) : v_(Number{static_cast<double>(i), std::nullopt}) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // Copying and destroying switch to an explicit stack for deeply nested arrays and
  // objects, so that a value nested as deep as the reader allows cannot overflow the
  // call stack.
  ~Value();
  Value(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&&) noexcept = default;

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::null; }
  bool isBool() const { return type() == Type::boolean; }
  bool isNumber() const { return type() == Type::number; }
  bool isString() const { return type() == Type::string; }
  bool isArray() const { return type() == Type::array; }
  bool isObject() const { return type() == Type::object; }

  // REQUIRES: the value is of the named type.
  bool asBool() const { return std::get<bool>(v_); }
  double asNumber() const { return std::get<Number>(v_).value; }
  const std::string& asString() const { return std::get<std::string>(v_); }
  std::string& asString() { return std::get<std::string>(v_); }
  const Array& asArray() const { return std::get<Array>(v_); }
  Array& asArray() { return std::get<Array>(v_); }
  const Object& asObject() const { return std::get<Object>(v_); }
  Object& asObject() { return std::get<Object>(v_); }

  // For a number: its exact value as a 64-bit integer when the text it was read
  // from is an integer literal that fits, or when the double is whole and in range;
  // otherwise nullopt. Non-numbers give nullopt.
  std::optional<std::int64_t> asInt64() const;

  // Builds a number read from text, keeping the exact integer when there is one.
  static Value number(double value, std::optional<std::int64_t> exact);

  friend bool operator==(const Value& a, const Value& b);  // compares without recursion

 private:
  struct Number {
    double value = 0;
    std::optional<std::int64_t> exact;  // set by the reader for integer literals
  };
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// Object's members that touch the vector's elements are defined here, once Value is
// complete: clang instantiates them where they are defined, unlike GCC.
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
inline bool Object::empty() const { return members_.empty(); }

struct ReadOptions {
  // Arrays and objects nested deeper than this are an error.
  std::size_t maxDepth = 10000;
};

// Reads exactly one JSON value. Errors carry short, stable descriptions; an empty
// input (or white space alone) gives "unexpected end of JSON input".
base::Result<Value> parse(std::string_view text, const ReadOptions& options = {});

// Reads like parse() from a text the caller gives up, whose memory the value may reuse:
// a string that makes up more than half of the text is decoded in place and takes the
// text's memory over, instead of being copied out of it. `text` is left unspecified.
base::Result<Value> parseInPlace(std::string&& text, const ReadOptions& options = {});

// How messages name a kind of value: "null", "a boolean", "a number", "a string",
// "an array" or "an object".
std::string_view describeType(Value::Type type);

struct WriteOptions {
  // Two spaces of indentation per level, "key": value, {} and [] for empty ones.
  bool indent = false;
  // Write "<", ">" and "&" as \u003c, \u003e and \u0026.
  bool escapeHtml = false;
};

// Streaming writer for documents whose member order is fixed by the caller (JSON-RPC
// bodies, the result envelope). Writes into `out`, appending. Commas, colons and
// indentation are the writer's job; the caller only says what comes next.
class Writer {
 public:
  Writer(std::string& out, WriteOptions options);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view text);
  void number(double value);  // REQUIRES: finite
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();
  void value(const Value& value);  // objects with sorted keys

  // From now on, whenever the output holds at least `threshold` bytes as a value or key
  // begins, hands it to `drain` and empties it, so that a large document can go out in
  // pieces instead of being held whole. What is left at the end stays in the output.
  void drainEvery(std::size_t threshold, std::function<void(std::string_view)> drain);

 private:
  struct Level {
    bool isObject;
    bool empty = true;
  };
  void beforeValue();
  void newline();

  std::string& out_;
  WriteOptions options_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
  std::size_t drainThreshold_ = SIZE_MAX;
  std::function<void(std::string_view)> drain_;
};

// The whole value in one go.
std::string write(const Value& value, const WriteOptions& options = {});

// The pieces the writer is made of, for callers that format single tokens.
void appendString(std::string& out, std::string_view text, bool escapeHtml);
void appendNumber(std::string& out, double value);  // REQUIRES: finite

}  // namespace json
