// Internal to lib/json: the fast path that the reader and the writers share for
// strings, which are most of a document's bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace json::detail {

// The position of the first byte at or after `pos` that is not printable ASCII other
// than '"' and '\\' (and, when `html` is set, other than '<', '>' and '&'), or
// text.size(). Such bytes are the ones a string holds and writes as they are; the
// others need a look.
inline std::size_t skipPlainAscii(std::string_view text, std::size_t pos, bool html) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  // High bit set in each byte of x that is zero; borrows may also flag bytes after a
  // zero byte, never one before it, so the first flagged byte is exact.
  const auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighBits; };
  const auto bytesEqual = [&](std::uint64_t x, char c) {
    return zeroBytes(x ^ (static_cast<unsigned char>(c) * kOnes));
  };
  while (text.size() - pos >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + pos, 8);
    std::uint64_t special = ((chunk - 0x20 * kOnes) & ~chunk) | chunk;  // < 0x20 or >= 0x80
    special |= bytesEqual(chunk, '"') | bytesEqual(chunk, '\\');
    if (html) special |= bytesEqual(chunk, '<') | bytesEqual(chunk, '>') | bytesEqual(chunk, '&');
    const std::uint64_t flagged = special & kHighBits;
    if (flagged != 0) {
      // Read little-endian, the first byte of the text is the lowest of the word.
      if constexpr (std::endian::native == std::endian::little) {
        return pos + static_cast<std::size_t>(std::countr_zero(flagged) / 8);
      }
      break;
    }
    pos += 8;
  }
  for (; pos < text.size(); ++pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    const bool plain = b >= 0x20 && b < 0x80 && b != '"' && b != '\\' &&
                       !(html && (b == '<' || b == '>' || b == '&'));
    if (!plain) break;
  }
  return pos;
}

}  // namespace json::detail
