/*
 * Turns an errno value into an error, with ENOENT and ENOTDIR alone counted as not found.
 */
#include "lib/os/errno_error.h"

#include <cerrno>
#include <system_error>

namespace os {

base::Error errnoError(int code) {
  const bool missing = code == ENOENT || code == ENOTDIR;
  return base::Error(std::generic_category().message(code),
                     missing ? base::ErrorKind::notFound : base::ErrorKind::other);
}

}  // namespace os
