/*
 * Converts between raw bytes and padded base64 text, three bytes to four digits at a time. Both
 * directions pack a group into the low 24 bits of an integer, first byte highest, and shift the
 * pieces out. Encoding cannot fail; decoding stops at the first bad group and returns an error
 * instead of partial output.
 */
#include "lib/base/base64.h"

#include <algorithm>
#include <array>

namespace base {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Digit values stop at 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kNotInAlphabet = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

Error illegalByte(std::size_t position) {
  return Error("illegal base64 data at input byte " + std::to_string(position));
}

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t available = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (available > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (available > 2) group |= bytes[i + 2];
    for (std::size_t sextet = 0; sextet < 4; ++sextet) {
      // n input bytes fill n + 1 digits, the rest is padding: "f" (0x66) makes group 0x660000,
      // digits 25 and 32, hence "Zg==".
      out += sextet <= available ? kAlphabet[(group >> (18 - 6 * sextet)) & 0x3F] : kPad;
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t g = 0; g < text.size(); g += 4) {
    if (text.size() - g < 4) return std::unexpected(illegalByte(text.size()));
    std::uint32_t group = 0;
    std::size_t sextets = 0;
    for (; sextets < 4 && text[g + sextets] != kPad; ++sextets) {
      const std::uint8_t sextet = kDecodeTable[static_cast<unsigned char>(text[g + sextets])];
      if (sextet == kNotInAlphabet) return std::unexpected(illegalByte(g + sextets));
      group = (group << 6) | sextet;
    }
    if (sextets < 4) {
      // Padding may only fill the end of the last group, after at least two digits:
      // one digit alone carries fewer than eight bits.
      const bool lastGroup = g + 4 == text.size();
      if (!lastGroup || sextets < 2) return std::unexpected(illegalByte(g + sextets));
      if (sextets == 2 && text[g + 3] != kPad) return std::unexpected(illegalByte(g + 3));
      // Moves a short group up to where a full one would sit: "Zg==" gives 0x660, shifted by 12 to
      // 0x660000.
      group <<= 6 * (4 - sextets);
    }
    // Two, three or four digits yield one, two or three bytes.
    for (std::size_t k = 0; k + 1 < sextets; ++k) {
      out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
    }
  }
  return out;
}

}  // namespace base
