/*
 * Builds errors as chains: each holds its own full message and shares ownership of its cause, so
 * copying an error does not copy the causes beneath it.
 */
#include "lib/base/error.h"

#include <utility>

namespace base {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error::Error(std::string message, Error cause)
    : Error(std::move(message), ErrorKind::other, std::move(cause)) {}

Error::Error(std::string message, ErrorKind kind, Error cause)
    : message_(std::move(message)),
      kind_(kind),
      cause_(std::make_shared<const Error>(std::move(cause))) {}

bool Error::is(ErrorKind kind) const {
  // Starts at this error itself, so a notFound is still found under layers that wrap() marked as
  // other.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind() == kind) return true;
  }
  return false;
}

Error wrap(std::string_view prefix, Error cause) {
  std::string message(prefix);
  message += ": ";
  message += cause.message();
  return Error(std::move(message), std::move(cause));
}

}  // namespace base
