/*
 * Assembles the head of an answer from single lines: accept() counts and classifies each one, and
 * takeHeaders() hands the fields over at the end. Each status line starts afresh, which is how the
 * fields of interim heads disappear.
 */
#include "lib/http/response_head.h"

#include <algorithm>
#include <string>
#include <utility>

namespace http::detail {
namespace {

// For " a b " first is 1 and last is 3, so three characters remain; inner spaces stay.
std::string_view trimFieldSpace(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Parses "HTTP/1.1 204 No Content" or "HTTP/2 200"; 0 when the line is no status line.
int statusOfLine(std::string_view line) {
  // "HTTP/2 204" has its space at 6 and needs 10 characters, which it has; "HTTP/1.1 20" would
  // need 12 and gives 0.
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  const std::string_view code = line.substr(space + 1, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

}  // namespace

bool ResponseHead::accept(std::string_view line) {
  if (complete_) return true;  // trailers
  // Counted before the line ending is stripped, so the limit applies to the bytes as received.
  bytes_ += line.size();
  if (bytes_ > kMaxResponseHeadBytes) {
    tooLarge_ = true;
    return false;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    status_ = statusOfLine(line);
    fields_.clear();
  } else if (line.empty()) {
    // Any 1xx but 101 is followed by the real answer.
    complete_ = status_ >= 200 || status_ == 101;
  } else if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!fields_.empty()) {
      fields_.back().value += " ";
      fields_.back().value += trimFieldSpace(line);
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so a value may contain more of them.
    fields_.push_back({std::string(trimFieldSpace(line.substr(0, colon))),
                       std::string(trimFieldSpace(line.substr(colon + 1)))});
  }
  return true;
}

Headers ResponseHead::takeHeaders() {
  Headers headers;
  for (auto& field : fields_) headers.add(std::move(field.name), std::move(field.value));
  fields_.clear();
  return headers;
}

}  // namespace http::detail
