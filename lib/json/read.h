// Internal to lib/json: the reader that read.cpp (values and containers),
// read_string.cpp and read_number.cpp share. One pass over the text with an explicit
// stack of open containers, so that nesting costs heap, not call stack, and the depth
// limit is a plain count.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"

namespace json::detail {

inline constexpr std::string_view kEndOfInput = "unexpected end of JSON input";

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The byte as an error message shows it: itself when printable, a C escape otherwise.
std::string quoteByte(char c);

// The parts of a number literal that the grammar check found, for the conversion.
struct NumberText {
  std::string_view text;
  bool negative = false;
  bool integer = true;               // no fraction and no exponent
  std::size_t intDigits = 0;         // digits before the point
  std::size_t leadingFracZeros = 0;  // zeros right after the point when the integer part is 0
  long long exponent = 0;            // saturated; only its size and sign matter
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

}  // namespace json::detail
