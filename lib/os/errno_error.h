// Errors of the POSIX system calls in the program's terms; windows_error.h is the same
// for Windows.
#pragma once

#include "lib/base/error.h"

namespace os {

// The error for an errno value, worded as the C library words it ("No such file or
// directory"); a missing file or a missing directory on its path is ErrorKind::notFound.
base::Error errnoError(int code);

}  // namespace os
