// The reader's numbers: the RFC 8259 grammar, then the conversion to a double and,
// for an integer that fits, an exact int64.
#include <fast_float/fast_float.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/json/read.h"

namespace json::detail {
namespace {

// A number literal as an error message shows it: whole unless it is absurdly long.
std::string shortened(std::string_view literal) {
  constexpr std::size_t kShown = 40;
  if (literal.size() <= kShown) return std::string(literal);
  return std::string(literal.substr(0, kShown)) + "...";
}

}  // namespace

bool Reader::readNumber(Value& out) {
  NumberText n;
  return scanNumber(n) && convertNumber(n, out);
}

// Checks the RFC 8259 grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool Reader::scanNumber(NumberText& n) {
  const std::size_t start = pos_;
  if (peek() == '-') {
    n.negative = true;
    ++pos_;
    if (atEnd()) return failEndOfInput();
  }
  if (!isDigit(peek())) return failAt("in numeric literal");
  const bool zeroIntegerPart = peek() == '0';
  if (zeroIntegerPart) {
    ++pos_;
  } else {
    while (!atEnd() && isDigit(peek())) ++pos_, ++n.intDigits;
  }
  if (!atEnd() && peek() == '.') {
    n.integer = false;
    ++pos_;
    if (atEnd()) return failEndOfInput();
    if (!isDigit(peek())) return failAt("after decimal point in numeric literal");
    bool leading = zeroIntegerPart;
    for (; !atEnd() && isDigit(peek()); ++pos_) {
      leading = leading && peek() == '0';
      if (leading) ++n.leadingFracZeros;
    }
  }
  if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
    n.integer = false;
    ++pos_;
    if (atEnd()) return failEndOfInput();
    bool negativeExponent = false;
    if (peek() == '+' || peek() == '-') {
      negativeExponent = peek() == '-';
      ++pos_;
      if (atEnd()) return failEndOfInput();
    }
    if (!isDigit(peek())) return failAt("in exponent of numeric literal");
    constexpr long long kSaturated = 1'000'000'000;
    for (; !atEnd() && isDigit(peek()); ++pos_) {
      if (n.exponent < kSaturated) n.exponent = n.exponent * 10 + (peek() - '0');
    }
    if (negativeExponent) n.exponent = -n.exponent;
  }
  n.text = text_.substr(start, pos_ - start);
  return true;
}

bool Reader::convertNumber(const NumberText& n, Value& out) {
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  // Up to 18 digits always fit an int64, and converting it to double rounds correctly.
  if (n.integer && n.intDigits <= 18) {
    std::int64_t magnitude = 0;
    for (const char* p = first + (n.negative ? 1 : 0); p != last; ++p) {
      magnitude = magnitude * 10 + (*p - '0');
    }
    const std::int64_t exact = n.negative ? -magnitude : magnitude;
    const double value = n.negative ? -static_cast<double>(magnitude)  // keeps -0
                                    : static_cast<double>(magnitude);
    out = Value::number(value, exact);
    return true;
  }
  std::optional<std::int64_t> exact;
  if (n.integer) {
    std::int64_t parsed;
    if (std::from_chars(first, last, parsed).ec == std::errc()) exact = parsed;
  }
  // fast_float rounds correctly, as every from_chars must, and it is the same code on
  // every system: the C++ library of the macOS build has no from_chars for double.
  double value = 0;
  const auto [ptr, ec] = fast_float::from_chars(first, last, value);
  // Debian 12's fast_float answers an overflow with infinity and an underflow with a
  // zero, newer ones say out of range for both. The decimal exponent of the leading
  // digit tells which it was: only an overflow has it positive.
  if (ec == std::errc::result_out_of_range || std::isinf(value)) {
    const long long leadingExponent =
        n.exponent + (n.intDigits > 0 ? static_cast<long long>(n.intDigits)
                                      : -static_cast<long long>(n.leadingFracZeros));
    if (leadingExponent > 0) return fail("number " + shortened(n.text) + " is out of range");
    value = n.negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return fail("invalid number " + shortened(n.text));  // unreachable after the scan
  }
  out = Value::number(value, exact);
  return true;
}

}  // namespace json::detail
