// The one error type of the program: a complete message plus the error it wraps.
//
// Errors are values. Every operation that can fail returns base::Result<T> (or
// base::Status) and never throws across a library boundary. Context is added once
// per layer with wrap(), so the final message reads as a chain:
//   "read /home/u/.config/brindlecove/config.json: Permission denied"
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// The few failure kinds that callers must tell apart without reading the text.
// Almost every error is `other`.
enum class ErrorKind {
  other,
  notFound,       // a file, or a directory on its path, does not exist; or nothing at a URL
  deadline,       // the operation's deadline passed
  interrupted,    // the operation was given up because the user interrupted it
  invalidUrl,     // a URL that does not parse (as opposed to one that cannot be reached)
  helpRequested,  // a flag set saw -h or -help (and, in the program, a command's help)
  // What became of a request that failed on the network, for deciding whether sending it
  // again is safe:
  notSent,       // provably no byte of it left (no connection, or found closed first)
  noAnswer,      // it left, and not one byte of an answer came back
  answerCutOff,  // an answer began but broke off before its end
};

class Error {
 public:
  // An error with no cause.
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other);
  // An error whose full text is `message` and which keeps `cause` (the %w of a format).
  // The caller puts the cause's text into `message` wherever the format wants it.
  Error(std::string message, Error cause);
  // The same, of a kind of its own: a fact about the failure that its cause does not know.
  Error(std::string message, ErrorKind kind, Error cause);

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  ErrorKind kind() const { return kind_; }
  // True when this error or any error in its cause chain is of `kind`.
  bool is(ErrorKind kind) const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::other;
  std::shared_ptr<const Error> cause_;
};

// "prefix: <cause's message>", keeping the cause. The usual way to add context:
//   return std::unexpected(base::wrap("read " + path, err));
Error wrap(std::string_view prefix, Error cause);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace base
