// The text helpers on any bytes. toValidUtf8 must give valid UTF-8 and leave valid
// text alone; quote must give a quoted string of printable characters and escapes
// from which the original bytes can be recovered exactly; trimSpace must cut where a
// forward decoding of the whole text says the white space ends; foldName must give
// valid UTF-8 that folds to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "lib/base/text.h"
#include "lib/base/utf8.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // quote writes lower-case digits only
}

std::optional<char32_t> readHex(std::string_view text, std::size_t& pos, int digits) {
  if (text.size() - pos < static_cast<std::size_t>(digits)) return std::nullopt;
  char32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = hexValue(text[pos++]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<char32_t>(digit);
  }
  return value;
}

std::optional<char> simpleEscape(char letter) {
  switch (letter) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case '"':
    case '\\':
      return letter;
    default:
      return std::nullopt;
  }
}

// Reads the escape after a backslash at text[pos] into `out`.
bool unescape(std::string_view text, std::size_t& pos, std::string& out) {
  if (pos == text.size()) return false;
  const char letter = text[pos++];
  if (auto c = simpleEscape(letter)) {
    out += *c;
    return true;
  }
  const int digits = letter == 'x' ? 2 : letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
  if (digits == 0) return false;
  const std::optional<char32_t> value = readHex(text, pos, digits);
  if (!value) return false;
  if (letter == 'x') {
    out += static_cast<char>(*value);
  } else {
    base::appendUtf8(out, *value);
  }
  return true;
}

// The bytes a quoted string stands for, or nullopt when it is not one that quote
// could have written: unescaped characters must be printable, the rest escaped.
std::optional<std::string> unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t pos = 0; pos < body.size();) {
    if (body[pos] == '\\') {
      ++pos;
      if (!unescape(body, pos, out)) return std::nullopt;
      continue;
    }
    const base::DecodedRune r = base::decodeRune(body, pos);
    if (!r.valid || !base::isPrint(r.rune) || r.rune == '"') return std::nullopt;
    out.append(body.substr(pos, r.width));
    pos += r.width;
  }
  return out;
}

// Trimming as one forward decoding of the whole text sees it: from the first rune that
// is not white space to the end of the last one. Slow, but plain enough to trust.
std::string_view trimForward(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::DecodedRune r = base::decodeRune(text, pos);
    if (!r.valid || !base::isSpace(r.rune)) {
      begin = std::min(begin, pos);
      end = pos + r.width;
    }
    pos += r.width;
  }
  return begin < end ? text.substr(begin, end - begin) : text.substr(0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string valid = base::toValidUtf8(text);
  FUZZ_CHECK(fuzzcheck::isValidUtf8(valid));
  FUZZ_CHECK(base::toValidUtf8(valid) == valid);
  FUZZ_CHECK(!fuzzcheck::isValidUtf8(text) || valid == text);

  const std::string quoted = base::quote(text);
  FUZZ_CHECK(unquote(quoted) == std::string(text));

  const std::string_view trimmed = base::trimSpace(text);
  const std::string_view expected = trimForward(text);
  FUZZ_CHECK(trimmed.size() == expected.size());
  FUZZ_CHECK(trimmed.empty() || trimmed.data() == expected.data());

  const std::string folded = base::foldName(text);
  FUZZ_CHECK(fuzzcheck::isValidUtf8(folded));
  FUZZ_CHECK(base::foldName(folded) == folded);
  return 0;
}
