// The process's standard streams, where the platform shows: stdio_posix.cpp writes bytes
// to a descriptor, stdio_windows.cpp writes text to a console as UTF-16 and bytes to
// anything else.
#pragma once

#include <string_view>

#include "lib/base/error.h"

namespace os {

enum class StdStream { input, output, error };

// Makes sure that standard input, output and error are open, before anything else
// opens a file or socket that would otherwise take their place and receive what is
// meant for them. A stream that was closed stays unusable: writing to it still fails
// as writing to a closed one does.
void reserveStandardStreams();

// Writes all of `bytes` to standard output or standard error. The error is the operating
// system's description ("No space left on device", "Broken pipe", "Bad file descriptor").
base::Status writeStandard(StdStream stream, std::string_view bytes);

}  // namespace os
