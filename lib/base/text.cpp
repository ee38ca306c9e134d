#include "lib/base/text.h"

#include <algorithm>
#include <span>

#include "lib/base/unicode_tables.h"
#include "lib/base/utf8.h"

namespace base {
namespace {

bool inRanges(std::span<const unicode::Range> ranges, char32_t rune) {
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), rune,
                                      [](char32_t r, const unicode::Range& e) { return r < e.lo; });
  return after != ranges.begin() && rune <= std::prev(after)->hi;
}

// The rune's image under a mapping table, or the rune itself when it has none.
char32_t mapRune(std::span<const unicode::Mapping> mappings, char32_t rune) {
  const auto after =
      std::upper_bound(mappings.begin(), mappings.end(), rune,
                       [](char32_t r, const unicode::Mapping& e) { return r < e.lo; });
  if (after == mappings.begin()) return rune;
  const unicode::Mapping& m = *std::prev(after);
  if (rune > m.hi || (rune - m.lo) % m.stride != 0) return rune;
  return static_cast<char32_t>(static_cast<std::int64_t>(rune) + m.delta);
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends a backslash, `letter` and the value in exactly `digits` lower-case hex digits.
void appendHexEscape(std::string& out, char letter, std::uint32_t value, int digits) {
  out += '\\';
  out += letter;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

// The letter of the one-character escape for `rune`, or '\0' when it has none.
char shortEscape(char32_t rune) {
  switch (rune) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return '\0';
  }
}

void appendQuotedRune(std::string& out, char32_t rune, std::string_view encoding) {
  if (const char letter = shortEscape(rune); letter != '\0') {
    out += '\\';
    out += letter;
  } else if (rune < 0x20 || rune == 0x7F) {
    appendHexEscape(out, 'x', rune, 2);
  } else if (isPrint(rune)) {
    out.append(encoding);
  } else if (rune < 0x10000) {
    appendHexEscape(out, 'u', rune, 4);
  } else {
    appendHexEscape(out, 'U', rune, 8);
  }
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The width of the white-space rune that ends `text`, or 0 when it ends otherwise.
// Walking in from the end finds the rune a forward decoding would: every byte that is
// not a continuation byte begins a rune of its own, valid or not, so the last such
// byte within a rune's reach is where the final rune begins, and a white-space rune
// never begins with a continuation byte. Decoding the whole text forward instead
// would cost a pass over all of it, which for a long event-stream line is most of
// the time spent reading it.
std::size_t trailingSpaceWidth(std::string_view text) {
  constexpr std::size_t kLongestRune = 4;
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < kLongestRune) {
    --start;
    if (!isContinuationByte(text[start])) break;
  }
  if (start == text.size() || isContinuationByte(text[start])) return 0;
  const DecodedRune d = decodeRune(text, start);
  const bool endsHere = start + d.width == text.size();
  return d.valid && endsHere && isSpace(d.rune) ? d.width : 0;
}

}  // namespace

bool isSpace(char32_t rune) { return inRanges(unicode::whiteSpaceRanges(), rune); }

bool isPrint(char32_t rune) { return inRanges(unicode::printableRanges(), rune); }

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedRune d = decodeRune(text, begin);
    if (!d.valid || !isSpace(d.rune)) break;
    begin += d.width;
  }
  if (begin == text.size()) return text.substr(0, 0);
  std::size_t end = text.size();
  while (const std::size_t width = trailingSpaceWidth(text.substr(begin, end - begin)))
    end -= width;
  return text.substr(begin, end - begin);
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  forEachRune(text, [&](const DecodedRune& d, std::string_view bytes) {
    if (d.valid) {
      appendQuotedRune(out, d.rune, bytes);
    } else {
      appendHexEscape(out, 'x', static_cast<unsigned char>(bytes[0]), 2);
    }
  });
  out += '"';
  return out;
}

std::string foldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  forEachRune(name, [&](const DecodedRune& d, std::string_view) {
    if (d.rune >= 'a' && d.rune <= 'z') {
      out += static_cast<char>(d.rune - 'a' + 'A');
    } else if (d.rune < 0x80) {
      out += static_cast<char>(d.rune);
    } else {
      appendUtf8(out, mapRune(unicode::upperMappings(), mapRune(unicode::lowerMappings(), d.rune)));
    }
  });
  return out;
}

}  // namespace base
