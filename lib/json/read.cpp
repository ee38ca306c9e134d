// The reader: one pass over the text with an explicit stack of open containers, so
// that nesting costs heap, not call stack, and the depth limit is a plain count.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "lib/base/utf8.h"
#include "lib/json/json.h"
#include "lib/json/scan.h"
#include "lib/os/memory.h"

namespace json {
namespace {

constexpr std::string_view kEndOfInput = "unexpected end of JSON input";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The byte as an error message shows it: itself when printable, a C escape otherwise.
std::string quoteByte(char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string{'\'', c, '\''};
  constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\'', '\\', 'x', kHex[byte >> 4], kHex[byte & 0xF], '\''};
}

// A number literal as an error message shows it: whole unless it is absurdly long.
std::string shortened(std::string_view literal) {
  constexpr std::size_t kShown = 40;
  if (literal.size() <= kShown) return std::string(literal);
  return std::string(literal.substr(0, kShown)) + "...";
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where a string ends that goes on at `from` (not inside an escape): the first quote
// not escaped, or text.size(). A backslash escapes the quote after it only when it
// is not escaped itself, so the backslashes right before a quote are counted.
std::size_t closingQuote(std::string_view text, std::size_t from) {
  for (std::size_t quote = text.find('"', from); quote != std::string_view::npos;
       quote = text.find('"', quote + 1)) {
    std::size_t backslashes = 0;
    while (quote - backslashes > from && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
  }
  return text.size();
}

bool isHighSurrogate(char32_t r) { return r >= 0xD800 && r <= 0xDBFF; }
bool isLowSurrogate(char32_t r) { return r >= 0xDC00 && r <= 0xDFFF; }

// The parts of a number literal that the grammar check found, for the conversion.
struct NumberText {
  std::string_view text;
  bool negative = false;
  bool integer = true;               // no fraction and no exponent
  std::size_t intDigits = 0;         // digits before the point
  std::size_t leadingFracZeros = 0;  // zeros right after the point when the integer part is 0
  long long exponent = 0;            // saturated; only its size and sign matter
};

// Where a string's decoded bytes go when it is read into memory of its own.
void append(std::string& out, std::string_view bytes) { out.append(bytes); }
void push(std::string& out, char c) { out += c; }
void appendRune(std::string& out, char32_t rune) { base::appendUtf8(out, rune); }
void reserveFor(std::string& out, std::size_t size) { os::reserveLarge(out, size); }

// A string decoded into the memory of the text it is read from, from the text's start
// on. Decoding never makes a string longer than its escaped form except where an
// invalid byte becomes U+FFFD (three bytes for one), so the decoded bytes stay behind
// the read position and overwrite only text already read. Should replacements ever
// catch up with the read position, the string goes on in memory of its own.
class InPlaceString {
 public:
  // `readPos` is the reader's position in `memory`, which it keeps moving.
  InPlaceString(char* memory, const std::size_t& readPos) : memory_(memory), readPos_(readPos) {}

  bool movedOut() const { return own_.has_value(); }
  std::string& ownMemory() { return *own_; }
  std::size_t size() const { return size_; }

  friend void append(InPlaceString& out, std::string_view bytes) {
    if (out.own_) {
      out.own_->append(bytes);
      return;
    }
    std::memmove(out.memory_ + out.size_, bytes.data(), bytes.size());
    out.size_ += bytes.size();
  }
  friend void push(InPlaceString& out, char c) {
    if (out.own_) {
      *out.own_ += c;
      return;
    }
    out.memory_[out.size_++] = c;
  }
  friend void appendRune(InPlaceString& out, char32_t rune) {
    char bytes[4];
    const std::size_t length = base::encodeUtf8(rune, bytes);
    if (!out.own_ && out.size_ + length > out.readPos_) out.own_.emplace(out.memory_, out.size_);
    append(out, std::string_view(bytes, length));
  }
  friend void reserveFor(InPlaceString&, std::size_t) {}

 private:
  char* memory_;
  const std::size_t& readPos_;
  std::size_t size_ = 0;
  std::optional<std::string> own_;
};

class Reader {
 public:
  Reader(std::string_view text, const ReadOptions& options) : text_(text), options_(options) {}
  // Reads `text`, letting a string that makes up more than half of it take its memory.
  Reader(std::string& text, const ReadOptions& options) : Reader(std::string_view(text), options) {
    storage_ = &text;
  }

  base::Result<Value> read();

 private:
  // One open array or object: where its elements or members begin on the scratch stacks.
  struct Frame {
    bool isObject;
    std::size_t start;
  };

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++pos_;
  }

  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }
  bool failEndOfInput() { return fail(std::string(kEndOfInput)); }
  bool failAt(std::string_view where) {
    return atEnd() ? failEndOfInput()
                   : fail("invalid character " + quoteByte(peek()) + " " + std::string(where));
  }

  // What follows a value that deliver() has placed.
  enum class Next {
    value,     // a comma: another element or member begins
    closed,    // the innermost container's closing bracket
    finished,  // the top-level value and nothing after it
    failed,
  };

  void releaseReadText();
  bool readScalar(Value& out);
  bool openContainer(bool isObject, Value& emptyOut, bool& complete);
  bool readMemberKey();
  Next deliver(Value&& v);
  Value closeTop();

  bool readString(std::string& out);
  bool readStringInPlace(std::string& out);
  template <typename Out>
  bool decodeString(Out& out);
  template <typename Out>
  bool readEscape(Out& out);
  bool readHex4(char32_t& out);
  bool readLiteral(std::string_view word, Value v, Value& out);
  bool readNumber(Value& out);
  bool scanNumber(NumberText& n);
  bool convertNumber(const NumberText& n, Value& out);

  std::string_view text_;
  ReadOptions options_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
  // The memory of the text, while a string may still take it over; then the text that
  // followed that string, which the reader goes on with.
  std::string* storage_ = nullptr;
  std::string tail_;
  std::size_t released_ = 0;  // storage_'s pages before this are given back

  std::vector<Frame> frames_;
  std::vector<Value> elements_;          // elements of the open arrays, innermost last
  std::vector<Object::Member> members_;  // members of the open objects, innermost last
  std::string key_;                      // the key being read
  Value result_;
};

base::Result<Value> Reader::read() {
  for (;;) {
    skipSpace();
    if (atEnd()) return std::unexpected(base::Error(std::string(kEndOfInput)));
    Value v;
    bool complete = true;
    const bool ok = (peek() == '[' || peek() == '{') ? openContainer(peek() == '{', v, complete)
                                                     : readScalar(v);
    if (!ok) return std::unexpected(base::Error(std::move(*error_)));
    if (!complete) continue;  // a container was opened; its first value comes next

    releaseReadText();
    // Hand the value up, closing containers for as long as their brackets follow.
    for (;;) {
      const Next next = deliver(std::move(v));
      if (next == Next::failed) return std::unexpected(base::Error(std::move(*error_)));
      if (next == Next::finished) return std::move(result_);
      if (next == Next::value) break;
      v = closeTop();
    }
  }
}

// A text that is the reader's to reuse gives back the pages it has read, a few
// megabytes at a time, so that a large document is not held twice, as text and as
// value, while it is read.
void Reader::releaseReadText() {
  constexpr std::size_t kStep = std::size_t{4} << 20;
  if (storage_ == nullptr || pos_ - released_ < kStep) return;
  os::releasePages(storage_->data() + released_, pos_ - released_);
  released_ = pos_;
}

bool Reader::readScalar(Value& out) {
  switch (peek()) {
    case '"': {
      std::string s;
      if (!readString(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case 't':
      return readLiteral("true", Value(true), out);
    case 'f':
      return readLiteral("false", Value(false), out);
    case 'n':
      return readLiteral("null", Value(), out);
    default:
      if (peek() == '-' || isDigit(peek())) return readNumber(out);
      return failAt("looking for beginning of value");
  }
}

// Consumes the opening bracket. An empty container is complete at once and comes back
// in `emptyOut`; otherwise a frame is pushed, `complete` cleared and, for an object,
// its first key read.
bool Reader::openContainer(bool isObject, Value& emptyOut, bool& complete) {
  if (frames_.size() >= options_.maxDepth) return fail("exceeded max depth");
  ++pos_;
  skipSpace();
  if (!atEnd() && peek() == (isObject ? '}' : ']')) {
    ++pos_;
    emptyOut = isObject ? Value(Object{}) : Value(Array{});
    return true;
  }
  complete = false;
  frames_.push_back({isObject, isObject ? members_.size() : elements_.size()});
  return !isObject || readMemberKey();
}

// Reads `"key" :` and opens a member slot for the value that follows.
bool Reader::readMemberKey() {
  if (atEnd() || peek() != '"') return failAt("looking for beginning of object key string");
  key_.clear();
  if (!readString(key_)) return false;
  // The slot is made first and the key moved in. (Moving a fresh null Value in instead
  // trips GCC 12's -Wmaybe-uninitialized.) A short key is copied, so that the scratch
  // string keeps its buffer for the next one.
  members_.emplace_back();
  members_.back().first =
      key_.size() > String::kInline ? String(std::move(key_)) : String(std::string_view(key_));
  skipSpace();
  if (atEnd() || peek() != ':') return failAt("after object key");
  ++pos_;
  return true;
}

// Hands a complete value to the innermost open container, or makes it the result,
// and reads what follows it.
Reader::Next Reader::deliver(Value&& v) {
  if (frames_.empty()) {
    result_ = std::move(v);
    skipSpace();
    if (atEnd()) return Next::finished;
    failAt("after top-level value");
    return Next::failed;
  }
  const Frame& top = frames_.back();
  if (top.isObject) {
    members_.back().second = std::move(v);
  } else {
    elements_.push_back(std::move(v));
  }
  skipSpace();
  if (atEnd()) {
    failEndOfInput();
    return Next::failed;
  }
  const char c = peek();
  if (c == ',') {
    ++pos_;
    skipSpace();
    return (!top.isObject || readMemberKey()) ? Next::value : Next::failed;
  }
  if (c == (top.isObject ? '}' : ']')) {
    ++pos_;
    return Next::closed;
  }
  failAt(top.isObject ? "after object key:value pair" : "after array element");
  return Next::failed;
}

// Builds the innermost container from the scratch stacks, sized exactly, and pops it.
Value Reader::closeTop() {
  const Frame top = frames_.back();
  frames_.pop_back();
  if (top.isObject) {
    Object object;
    object.reserve(members_.size() - top.start);
    for (std::size_t i = top.start; i < members_.size(); ++i) {
      object.append(std::move(members_[i].first), std::move(members_[i].second));
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(top.start), members_.end());
    return Value(std::move(object));
  }
  Array array;
  array.reserve(elements_.size() - top.start);
  std::move(elements_.begin() + static_cast<std::ptrdiff_t>(top.start), elements_.end(),
            std::back_inserter(array));
  elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(top.start), elements_.end());
  return Value(std::move(array));
}

bool Reader::readString(std::string& out) {
  ++pos_;  // the opening quote
  // Only a string that begins in the first half can make up more than half of the text.
  if (storage_ != nullptr && 2 * (text_.size() - pos_) > text_.size()) {
    return readStringInPlace(out);
  }
  return decodeString(out);
}

// Decodes the string into the text's memory, where only text already read is
// overwritten. A string that turns out to make up more than half of the text (at most
// one can) keeps that memory, and the rest of the text, usually a few closing brackets,
// is what gets copied; any other string is copied out.
bool Reader::readStringInPlace(std::string& out) {
  const std::size_t first = pos_;
  std::string& memory = *storage_;
  InPlaceString decoded(memory.data(), pos_);
  if (!decodeString(decoded)) return false;
  if (decoded.movedOut()) {
    out = std::move(decoded.ownMemory());
    return true;
  }
  const std::size_t escapedLength = pos_ - 1 - first;
  if (2 * escapedLength <= text_.size()) {
    out.assign(memory.data(), decoded.size());
    return true;
  }
  storage_ = nullptr;
  tail_.assign(text_.substr(pos_));
  text_ = tail_;
  pos_ = 0;
  memory.resize(decoded.size());
  out = std::move(memory);
  return true;
}

template <typename Out>
bool Reader::decodeString(Out& out) {
  const std::size_t first = pos_;  // where the string's text begins
  std::size_t start = pos_;        // text_[start, pos_) is still to be copied unchanged
  for (;;) {
    pos_ = detail::skipPlainAscii(text_, pos_, false);
    if (atEnd()) return failEndOfInput();
    const auto c = static_cast<unsigned char>(peek());
    if (c >= 0x80) {
      const base::DecodedRune r = base::decodeRune(text_, pos_);
      if (r.valid) {
        pos_ += r.width;
        continue;
      }
    }
    // A string without escapes is copied in one piece; one with them is appended
    // to piece by piece, so it gets room for its text once instead of growing.
    if (start == first && c != '"') reserveFor(out, closingQuote(text_, pos_) - first);
    append(out, text_.substr(start, pos_ - start));
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!readEscape(out)) return false;
    } else if (c < 0x20) {
      return failAt("in string literal");
    } else {
      ++pos_;  // an invalid byte
      appendRune(out, base::kReplacementChar);
    }
    start = pos_;
  }
}

template <typename Out>
bool Reader::readEscape(Out& out) {
  ++pos_;  // the backslash
  if (atEnd()) return failEndOfInput();
  const char c = peek();
  ++pos_;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      push(out, c);
      return true;
    case 'b':
      push(out, '\b');
      return true;
    case 'f':
      push(out, '\f');
      return true;
    case 'n':
      push(out, '\n');
      return true;
    case 'r':
      push(out, '\r');
      return true;
    case 't':
      push(out, '\t');
      return true;
    case 'u':
      break;
    default:
      --pos_;
      return failAt("in string escape code");
  }
  char32_t rune;
  if (!readHex4(rune)) return false;
  // A high surrogate joins a low one escaped right after it; an unpaired half becomes
  // U+FFFD and whatever follows it is read on its own.
  if (isHighSurrogate(rune) && text_.substr(pos_, 2) == "\\u") {
    const std::size_t save = pos_;
    pos_ += 2;
    char32_t low;
    if (!readHex4(low)) return false;
    if (isLowSurrogate(low)) {
      appendRune(out, 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
    pos_ = save;
  }
  appendRune(out, rune);  // turns a lone surrogate into U+FFFD
  return true;
}

bool Reader::readHex4(char32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (atEnd()) return failEndOfInput();
    const int digit = hexDigitValue(peek());
    if (digit < 0) return failAt("in \\u hexadecimal character escape");
    out = (out << 4) | static_cast<char32_t>(digit);
  }
  return true;
}

bool Reader::readLiteral(std::string_view word, Value v, Value& out) {
  ++pos_;  // the first letter, already matched by the caller
  for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
    if (atEnd()) return failEndOfInput();
    if (peek() != word[i]) {
      return failAt("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
    }
  }
  out = std::move(v);
  return true;
}

bool Reader::readNumber(Value& out) {
  NumberText n;
  return scanNumber(n) && convertNumber(n, out);
}

// Checks the RFC 8259 grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool Reader::scanNumber(NumberText& n) {
  const std::size_t start = pos_;
  if (peek() == '-') {
    n.negative = true;
    ++pos_;
    if (atEnd()) return failEndOfInput();
  }
  if (!isDigit(peek())) return failAt("in numeric literal");
  const bool zeroIntegerPart = peek() == '0';
  if (zeroIntegerPart) {
    ++pos_;
  } else {
    while (!atEnd() && isDigit(peek())) ++pos_, ++n.intDigits;
  }
  if (!atEnd() && peek() == '.') {
    n.integer = false;
    ++pos_;
    if (atEnd()) return failEndOfInput();
    if (!isDigit(peek())) return failAt("after decimal point in numeric literal");
    bool leading = zeroIntegerPart;
    for (; !atEnd() && isDigit(peek()); ++pos_) {
      leading = leading && peek() == '0';
      if (leading) ++n.leadingFracZeros;
    }
  }
  if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
    n.integer = false;
    ++pos_;
    if (atEnd()) return failEndOfInput();
    bool negativeExponent = false;
    if (peek() == '+' || peek() == '-') {
      negativeExponent = peek() == '-';
      ++pos_;
      if (atEnd()) return failEndOfInput();
    }
    if (!isDigit(peek())) return failAt("in exponent of numeric literal");
    constexpr long long kSaturated = 1'000'000'000;
    for (; !atEnd() && isDigit(peek()); ++pos_) {
      if (n.exponent < kSaturated) n.exponent = n.exponent * 10 + (peek() - '0');
    }
    if (negativeExponent) n.exponent = -n.exponent;
  }
  n.text = text_.substr(start, pos_ - start);
  return true;
}

bool Reader::convertNumber(const NumberText& n, Value& out) {
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  // Up to 18 digits always fit an int64, and converting it to double rounds correctly.
  if (n.integer && n.intDigits <= 18) {
    std::int64_t magnitude = 0;
    for (const char* p = first + (n.negative ? 1 : 0); p != last; ++p) {
      magnitude = magnitude * 10 + (*p - '0');
    }
    const std::int64_t exact = n.negative ? -magnitude : magnitude;
    const double value = n.negative ? -static_cast<double>(magnitude)  // keeps -0
                                    : static_cast<double>(magnitude);
    out = Value::number(value, exact);
    return true;
  }
  std::optional<std::int64_t> exact;
  if (n.integer) {
    std::int64_t parsed;
    if (std::from_chars(first, last, parsed).ec == std::errc()) exact = parsed;
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars says this both for overflow and for underflow to zero. The decimal
    // exponent of the leading digit tells which: only an overflow has it positive.
    const long long leadingExponent =
        n.exponent + (n.intDigits > 0 ? static_cast<long long>(n.intDigits)
                                      : -static_cast<long long>(n.leadingFracZeros));
    if (leadingExponent > 0) return fail("number " + shortened(n.text) + " is out of range");
    value = n.negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return fail("invalid number " + shortened(n.text));  // unreachable after the scan
  }
  out = Value::number(value, exact);
  return true;
}

}  // namespace

base::Result<Value> parse(std::string_view text, const ReadOptions& options) {
  return Reader(text, options).read();
}

base::Result<Value> parseInPlace(std::string&& text, const ReadOptions& options) {
  return Reader(text, options).read();
}

}  // namespace json
