// Errors of the Windows API in the program's terms.
#pragma once

#include <windows.h>

#include "lib/base/error.h"

namespace os {

// The error for a system error code, worded in English whatever the system's language
// (a missing file or path is ErrorKind::notFound).
base::Error osError(DWORD code);

}  // namespace os
