// Reading from a test's socket through a buffer: up to a delimiter, an exact number of
// bytes, or whatever arrives next, counting the reads it took.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/socket.h"

namespace testsupport {

class Receiver {
 public:
  explicit Receiver(Socket socket) : socket_(socket) {}

  // Up to and including `delimiter`; nullopt when the stream ends first (what came stays
  // buffered).
  std::optional<std::string> until(std::string_view delimiter) {
    for (;;) {
      if (const std::size_t at = buffer_.find(delimiter); at != std::string::npos) {
        return take(at + delimiter.size());
      }
      if (!receiveMore()) return std::nullopt;
    }
  }

  // `size` bytes; nullopt when the stream ends first.
  std::optional<std::string> exactly(std::size_t size) {
    while (buffer_.size() < size) {
      if (!receiveMore()) return std::nullopt;
    }
    return take(size);
  }

  // Whatever is buffered, or else the next bytes to arrive; "" at the end of the stream.
  std::string some() {
    if (buffer_.empty() && !receiveMore()) return "";
    return take(buffer_.size());
  }

  // Up to `size` of the buffered bytes.
  std::string take(std::size_t size) {
    std::string taken = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return taken;
  }

  // One more read into the buffer; false at the end of the stream or on failure.
  bool receiveMore() {
    char chunk[16 * 1024];
    const std::ptrdiff_t received = receiveSome(socket_, chunk, sizeof chunk);
    if (received <= 0) return false;
    ++reads_;
    buffer_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }

  const std::string& buffered() const { return buffer_; }
  int reads() const { return reads_; }
  // Counts from now on; a read that left bytes in the buffer counts as one.
  void restartCount() { reads_ = buffer_.empty() ? 0 : 1; }

 private:
  Socket socket_;
  std::string buffer_;
  int reads_ = 0;
};

}  // namespace testsupport
