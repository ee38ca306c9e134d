/*
 * Collects stream output in pending_ and passes it to the sink. No put area is ever set up, so
 * single characters arrive through overflow() and longer pieces through xsputn(), and both meet in
 * append(), which decides when emit() runs. Once failure_ is set, append() and emit() refuse
 * further work.
 */
#include "lib/base/output.h"

#include <utility>

namespace base {

OutputBuffer::OutputBuffer(WriteFunction write, Flush flush, std::size_t capacity)
    : write_(std::move(write)), flush_(flush), capacity_(capacity) {}

// The result is dropped here, so a caller that needs to know about a failure has to call
// flushOutput() first.
OutputBuffer::~OutputBuffer() { sync(); }

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  // An eof argument carries no character and only asks for a flush; success must be reported as
  // something other than eof, hence 0.
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
  const char byte = traits_type::to_char_type(c);
  return append(std::string_view(&byte, 1)) ? c : traits_type::eof();
}

std::streamsize OutputBuffer::xsputn(const char* data, std::streamsize size) {
  return append(std::string_view(data, static_cast<std::size_t>(size))) ? size : 0;
}

int OutputBuffer::sync() { return emit(pending_.size()) ? 0 : -1; }

bool OutputBuffer::append(std::string_view bytes) {
  if (failure_) return false;
  // A large piece goes out as it is rather than being copied first.
  if (pending_.empty() && bytes.size() >= capacity_) {
    if (auto written = write_(bytes); !written) failure_ = std::move(written.error());
    return !failure_;
  }
  pending_.append(bytes);
  if (pending_.size() >= capacity_) return emit(pending_.size());
  if (flush_ == Flush::eachLine && bytes.find('\n') != std::string_view::npos) {
    // Only the part up to the last newline goes out: for "one\ntwo\nthr" rfind gives 7, so 8 bytes
    // are written and "thr" stays.
    return emit(pending_.rfind('\n') + 1);
  }
  return true;
}

// Writes the first `length` pending bytes in one piece.
bool OutputBuffer::emit(std::size_t length) {
  if (failure_) return false;
  if (length == 0) return true;
  auto written = write_(std::string_view(pending_).substr(0, length));
  // Must follow the write, whose argument is a view into pending_.
  pending_.erase(0, length);
  if (!written) {
    failure_ = std::move(written.error());
    pending_.clear();
  }
  return !failure_;
}

Status flushOutput(std::ostream& stream) {
  stream.flush();
  if (const auto* buffer = dynamic_cast<const OutputBuffer*>(stream.rdbuf())) {
    if (buffer->failure()) return std::unexpected(*buffer->failure());
  }
  if (stream.bad() || stream.fail()) return std::unexpected(Error("write failed"));
  return {};
}

}  // namespace base
