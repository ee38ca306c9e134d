// Output that remembers why it failed. iostreams only record that a write failed;
// the program has to say why ("No space left on device", "Broken pipe"), so its
// standard streams write through an OutputBuffer whose sink returns the reason.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace base {

// A stream buffer that collects bytes and hands them to `write` in whole pieces.
// The first failure of `write` is kept; from then on every write fails, so that the
// stream's state goes bad and nothing more is attempted.
class OutputBuffer : public std::streambuf {
 public:
  // Writes all of `bytes` or fails with the reason.
  using WriteFunction = std::function<Status(std::string_view bytes)>;
  enum class Flush {
    whenFull,  // bytes go out when `capacity` is reached and when the stream is flushed
    eachLine,  // also each complete line at once, in one write with the lines before it
  };
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 10;

  OutputBuffer(WriteFunction write, Flush flush, std::size_t capacity = kDefaultCapacity);
  ~OutputBuffer() override;  // writes what is left
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // The first failure of `write`, or nullopt.
  const std::optional<Error>& failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool append(std::string_view bytes);
  bool emit(std::size_t length);

  WriteFunction write_;
  Flush flush_;
  std::size_t capacity_;
  std::string pending_;
  std::optional<Error> failure_;
};

// Flushes `stream` and tells whether everything written to it arrived. The reason is
// the one an OutputBuffer recorded; a stream of another kind that went bad fails with
// "write failed".
Status flushOutput(std::ostream& stream);

}  // namespace base
