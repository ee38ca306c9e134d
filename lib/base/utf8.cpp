/*
 * Converts between UTF-8, UTF-16 and code points, repairing broken input rather than refusing it.
 * decodeRune does the strict checking, and forEachRune steps through a text with it, which is what
 * toValidUtf8 and utf8ToUtf16 build on. Code points are written as UTF-8 by encodeUtf8, which
 * appendUtf8 wraps for strings. Nothing is remembered between calls, so a caller with text in
 * pieces has to hold back the bytes that incompleteUtf8Tail counts.
 */
#include "lib/base/utf8.h"

#include <algorithm>

namespace base {
namespace {

// Width 1 makes forEachRune resume at the very next byte, so the bytes after a bad lead get their
// own chance to start a rune.
constexpr DecodedRune kInvalid{kReplacementChar, 1, false};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence that `lead` starts, or 0 for a byte that starts none: a
// continuation byte, an overlong two-byte lead, or one beyond U+10FFFF.
std::size_t sequenceWidth(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The smallest rune that needs `width` bytes; anything below is an overlong form.
char32_t smallestOfWidth(std::size_t width) {
  return width == 2 ? 0x80 : width == 3 ? 0x800 : 0x10000;
}

}  // namespace

DecodedRune decodeRune(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  const std::size_t width = sequenceWidth(lead);
  if (width == 1) return {lead, 1, true};
  // The length test must come before the loop, which reads up to text[pos + width - 1].
  if (width == 0 || text.size() - pos < width) return kInvalid;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for widths 2, 3 and 4. E2 82 AC
  // goes 0x2, 0x82, 0x20AC.
  char32_t rune = lead & (0x7F >> width);
  for (std::size_t i = 1; i < width; ++i) {
    if (!isContinuation(byte(i))) return kInvalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // Well-formed bytes can still give a forbidden value: E0 80 AF gives 0x2F, below 0x800; ED A0 80
  // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (rune < smallestOfWidth(width) || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    return kInvalid;
  }
  return {rune, width, true};
}

std::size_t incompleteUtf8Tail(std::string_view text) {
  // Three bytes are enough: a sequence has at most four, and an unfinished one lacks at least the
  // last.
  const std::size_t lookBack = std::min<std::size_t>(text.size(), 3);
  for (std::size_t back = 1; back <= lookBack; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if (isContinuation(byte)) continue;  // its lead, if any, is further back
    return sequenceWidth(byte) > back ? back : 0;
  }
  return 0;
}

std::size_t encodeUtf8(char32_t rune, char* out) {
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacementChar;
  if (rune < 0x80) {
    out[0] = static_cast<char>(rune);
    return 1;
  }
  if (rune < 0x800) {
    out[0] = static_cast<char>(0xC0 | (rune >> 6));
    out[1] = static_cast<char>(0x80 | (rune & 0x3F));
    return 2;
  }
  if (rune < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (rune >> 12));
    out[1] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (rune & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (rune >> 18));
  out[1] = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (rune & 0x3F));
  return 4;
}

void appendUtf8(std::string& out, char32_t rune) {
  char bytes[4];
  out.append(bytes, encodeUtf8(rune, bytes));
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachRune(text, [&](const DecodedRune& d, std::string_view bytes) {
    if (d.valid) {
      out.append(bytes);
    } else {
      appendUtf8(out, kReplacementChar);
    }
  });
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  const auto isHigh = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto isLow = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (isHigh(unit) && i + 1 < text.size() && isLow(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, unit);  // a lone surrogate comes out as U+FFFD
    }
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  forEachRune(text, [&](const DecodedRune& d, std::string_view) {
    // An invalid byte arrives as U+FFFD and takes this branch, so d.valid needs no test.
    if (d.rune < 0x10000) {
      out += static_cast<char16_t>(d.rune);
    } else {
      out += static_cast<char16_t>(0xD800 + ((d.rune - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((d.rune - 0x10000) & 0x3FF));
    }
  });
  return out;
}

}  // namespace base
