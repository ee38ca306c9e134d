// The reader's strings: decoding escapes and invalid UTF-8, into memory of their own
// or into the memory of the text they are read from.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/utf8.h"
#include "lib/json/read.h"
#include "lib/json/scan.h"
#include "lib/os/memory.h"

namespace json::detail {
namespace {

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

}  // namespace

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

}  // namespace json::detail
