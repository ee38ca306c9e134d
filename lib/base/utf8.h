// UTF-8 decoding in which every byte that is not part of a valid sequence stands
// for U+FFFD on its own, so that broken input is repaired byte by byte instead of
// being rejected.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;      // U+FFFD for an invalid byte
  std::size_t width;  // bytes consumed: 1 to 4, and 1 for an invalid byte
  bool valid;         // false when the byte at the position starts no valid sequence
};

// Decodes the rune that starts at text[pos]. REQUIRES: pos < text.size().
// Overlong forms, surrogate code points, values above U+10FFFF and truncated
// sequences are invalid.
DecodedRune decodeRune(std::string_view text, std::size_t pos);

// Calls visit(rune, bytes) for each rune of `text` in order, `bytes` being the part of
// `text` it was decoded from (one byte for an invalid one).
template <typename Visit>
void forEachRune(std::string_view text, Visit visit) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune rune = decodeRune(text, pos);
    visit(rune, text.substr(pos, rune.width));
    pos += rune.width;
  }
}

// How many bytes at the end of `text` (0 to 3) begin a sequence that bytes still to come
// may complete. Whoever converts text piece by piece keeps them for the next piece, so that
// a character split between two writes does not show as two replacement characters.
std::size_t incompleteUtf8Tail(std::string_view text);

// Writes the UTF-8 encoding of `rune` (1 to 4 bytes) to `out` and gives its length;
// surrogates and values above U+10FFFF become U+FFFD.
std::size_t encodeUtf8(char32_t rune, char* out);

// Appends the UTF-8 encoding of `rune`, as encodeUtf8 writes it.
void appendUtf8(std::string& out, char32_t rune);

// `text` with each invalid byte replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

// UTF-16, as Windows hands out its strings, to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16, for handing strings to Windows; each invalid byte becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace base
