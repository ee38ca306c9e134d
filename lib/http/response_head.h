// The head of an answer as libcurl hands it over: one line at a time, the interim (1xx)
// heads and the final one, then any trailers after the body. Only the final head's
// status and fields are kept. Pure, so that every shape of head can be tested without a
// socket.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "lib/http/http.h"

namespace http::detail {

// The whole head, interim answers included. Older libcurl builds limit single fields but
// not their number; patched ones stop at 300 KB, so this limit is the one that applies
// everywhere.
inline constexpr std::size_t kMaxResponseHeadBytes = std::size_t{256} << 10;

class ResponseHead {
 public:
  // Takes one line, its line ending included. False when the head has grown past
  // kMaxResponseHeadBytes with it; the exchange must then be given up. Lines after the
  // final head (trailers) are ignored.
  bool accept(std::string_view line);

  // The final head has ended: its blank line came after a status of 200 or more, or 101
  // (which ends the HTTP part of an exchange).
  bool complete() const { return complete_; }
  bool tooLarge() const { return tooLarge_; }
  // The status of the latest status line; 0 before one came or when it was malformed.
  int status() const { return status_; }
  // Bytes of the head taken so far, interim heads included, trailers not.
  std::size_t bytes() const { return bytes_; }
  // The fields of the latest head, in order; moved out, so a second call gives none.
  Headers takeHeaders();

 private:
  std::size_t bytes_ = 0;
  bool tooLarge_ = false;
  bool complete_ = false;
  int status_ = 0;
  std::vector<Headers::Field> fields_;
};

}  // namespace http::detail
