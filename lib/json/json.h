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
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace json {

class Value;
using Array = std::vector<Value>;

// The text of a string value or of a key, in 16 bytes: up to 15 bytes are held inline,
// so that the short keys and strings that make up most documents need no memory of
// their own; a longer text is a std::string of its own, which a reader can hand over
// whole (a large string taken over from the document's memory) and a caller can take.
class String {
 public:
  static constexpr std::size_t kInline = 15;  // the longest text held inline

  String() noexcept { bytes_[kSizeByte] = 0; }
  String(std::string text);
  String(std::string_view text);
  String(const char* text) : String(std::string_view(text)) {}
  String(const String& other) : String(other.view()) {}
  String(String&& other) noexcept;
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  ~String() { delete large(); }

  std::string_view view() const {
    const std::string* text = large();
    return text ? std::string_view(*text) : std::string_view(bytes_, size());
  }
  operator std::string_view() const { return view(); }
  bool empty() const { return view().empty(); }
  // Moves the text out, without copying a long one; leaves this empty.
  std::string take();

  // One overload per kind of text, so that no comparison needs a conversion to choose.
  friend bool operator==(const String& a, const String& b) { return a.view() == b.view(); }
  friend bool operator==(const String& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const String& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const String& a, const char* b) { return a.view() == b; }

 private:
  static constexpr std::size_t kSizeByte = kInline;  // the inline size, or kLarge
  static constexpr unsigned char kLarge = 0xff;

  unsigned char size() const { return static_cast<unsigned char>(bytes_[kSizeByte]); }
  std::string* large() const {
    if (size() != kLarge) return nullptr;
    std::string* text;
    std::memcpy(&text, bytes_, sizeof text);
    return text;
  }
  void setSmall(std::string_view text);  // REQUIRES: at most 15 bytes
  void setLarge(std::string* text) {
    std::memcpy(bytes_, &text, sizeof text);
    bytes_[kSizeByte] = static_cast<char>(kLarge);
  }

  // Up to 15 bytes of text and their count, or a pointer to the long text.
  alignas(std::string*) char bytes_[16];
};

// An array's storage as a Value holds it: a pointer, so that the vector does not set the
// size of every value. Copies are deep; a moved-from box reads as empty.
template <typename T>
class Box {
 public:
  Box() = default;
  explicit Box(T&& value) : p_(new T(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ ? new T(*other.p_) : nullptr) {}
  Box(Box&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Box& operator=(Box other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Box() { delete p_; }

  const T& get() const { return p_ ? *p_ : empty(); }
  T& get() {
    if (!p_) p_ = new T();
    return *p_;
  }

 private:
  static const T& empty() {
    static const T none;
    return none;
  }
  T* p_ = nullptr;
};

// An object's members, kept in the order they were read or first set. A reader
// keeps repeated keys (callers such as the saved-login reader walk members in
// document order); lookups and writers see only the last value of each key.
class Object {
 public:
  using Member = std::pair<String, Value>;

  Object() = default;
  Object(std::initializer_list<Member> members);
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(Object other) noexcept;
  ~Object();

  // Makes room for `n` members, so that a reader that knows the count wastes no capacity.
  void reserve(std::size_t n);

  // The last member named `key`, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the value of the last member named `key`, or appends a new member.
  void set(String key, Value value);
  // Appends without looking for an earlier member of the same name (readers use this).
  void append(String key, Value value);

  bool empty() const;
  // Members in document order, repeated keys included.
  std::span<const Member> members() const;
  // One pointer per distinct key (its last member), sorted by the keys' UTF-8 bytes.
  std::vector<const Member*> sorted() const;

  friend bool operator==(const Object& a, const Object& b);  // compares sorted()

 private:
  // 16 bytes, so that an object held by a value makes the value no larger: the members
  // and two counts (a reader sizes every object exactly; 2^32 members are out of reach
  // of any document this program reads).
  std::unique_ptr<Member[]> members_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

class Value {
 public:
  enum class Type { null, boolean, number, string, array, object };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(Number{d, Number::kNone}) {}
  Value(int i) : v_(Number{static_cast<double>(i), Number::kNone}) {}
  Value(std::string s) : v_(String(std::move(s))) {}
  Value(std::string_view s) : v_(String(s)) {}
  Value(const char* s) : v_(String(s)) {}
  Value(String s) : v_(std::move(s)) {}
  Value(Array a) : v_(Box<Array>(std::move(a))) {}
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
  std::string_view asString() const { return std::get<String>(v_).view(); }
  // Moves the string out (a long one without copying it); the value is left "".
  std::string takeString() { return std::get<String>(v_).take(); }
  const Array& asArray() const { return std::get<Box<Array>>(v_).get(); }
  Array& asArray() { return std::get<Box<Array>>(v_).get(); }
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
    // No exact integer. The one integer it stands for, -2^63, is also what asInt64()
    // works out from the double -2^63, so nothing is lost by the mark.
    static constexpr std::int64_t kNone = INT64_MIN;
    double value = 0;
    std::int64_t exact = kNone;  // set by the reader for integer literals
  };
  // 24 bytes: each alternative fits in 16.
  std::variant<std::monostate, bool, Number, String, Box<Array>, Object> v_;
};

// Object's members that touch the vector's elements are defined here, once Value is
// complete: clang instantiates them where they are defined, unlike GCC.
inline bool Object::empty() const { return size_ == 0; }
inline std::span<const Object::Member> Object::members() const { return {members_.get(), size_}; }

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
