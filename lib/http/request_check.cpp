/*
 * Checks a request's method and header fields before a transport sends it, and stops at the first
 * fault: the method, then the fields in order. The character rules for tokens and for field values
 * stand on their own, so other code can apply them singly.
 */
#include "lib/http/request_check.h"

#include <algorithm>
#include <cstring>

#include "lib/base/text.h"
#include "lib/http/ascii.h"

namespace http::detail {
namespace {

// RFC 9110's tchar.
bool isTokenChar(char c) {
  // strchr also finds the terminating NUL of its list, so without the test for '\0' a NUL would
  // count as a token character.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

}  // namespace

bool isToken(std::string_view text) {
  // all_of holds for an empty range, so emptiness needs its own test.
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

base::Status checkRequest(const Request& request) {
  if (!isToken(request.method)) {
    return std::unexpected(base::Error("invalid method " + base::quote(request.method)));
  }
  for (const auto& field : request.headers.fields()) {
    if (!isToken(field.name)) {
      return std::unexpected(base::Error("invalid header field name " + base::quote(field.name)));
    }
    if (!http::isValidFieldValue(field.value)) {
      return std::unexpected(
          base::Error("invalid header field value for " + base::quote(field.name)));
    }
  }
  return {};
}

bool isFramingField(std::string_view name) {
  return equalsIgnoringAsciiCase(name, "Content-Length") ||
         equalsIgnoringAsciiCase(name, "Transfer-Encoding");
}

}  // namespace http::detail

namespace http {

bool isValidFieldValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20; the cast
    // lets UTF-8 values through.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

}  // namespace http
