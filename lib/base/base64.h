// Base64 in the standard alphabet with padding (RFC 4648, section 4): the encoding
// that JSON documents use for raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base {

std::string encodeBase64(std::span<const std::uint8_t> bytes);

// Strict: the length must be a multiple of four, "=" may only pad the last group,
// and no character outside the alphabet (line breaks included) is skipped. The error
// names the first offending byte's position, counted from 0.
Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace base
