// Character tables from the Unicode Character Database, generated into
// unicode_tables.cpp by scripts/gen_unicode_tables.py. Every table is sorted by `lo`
// and its entries do not overlap, so lookups can use binary search.
#pragma once

#include <cstdint>
#include <span>

namespace base::unicode {

// The code points lo..hi, both included.
struct Range {
  char32_t lo;
  char32_t hi;
};

// Every stride-th code point from lo up to hi maps to itself plus delta; the code
// points in between have no mapping.
struct Mapping {
  char32_t lo;
  char32_t hi;
  std::uint32_t stride;
  std::int32_t delta;
};

// General categories L, M, N, P and S, and U+0020.
std::span<const Range> printableRanges();
// The White_Space property.
std::span<const Range> whiteSpaceRanges();
// The simple lowercase and uppercase mappings of UnicodeData.txt.
std::span<const Mapping> lowerMappings();
std::span<const Mapping> upperMappings();

}  // namespace base::unicode
