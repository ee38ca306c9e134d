// Standard streams on Windows. A console is written in UTF-16 through WriteConsoleW,
// since it would otherwise show the program's UTF-8 through the console's code page;
// files and pipes get the bytes as they are, with no "\r\n" for "\n".
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "lib/base/stdio.h"
#include "lib/base/windows_error.h"
#include "lib/base/windows_text.h"

namespace base {
namespace {

HANDLE handleOf(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

Status writeFile(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(osError(::GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Status writeConsole(HANDLE handle, std::string& pending, std::string_view bytes) {
  pending.append(bytes);
  const std::size_t complete = pending.size() - incompleteUtf8Tail(pending);
  const std::wstring text = toWide(std::string_view(pending).substr(0, complete));
  pending.erase(0, complete);
  std::wstring_view wide = text;
  while (!wide.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size(), 1 << 14));
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data(), chunk, &written, nullptr)) {
      return std::unexpected(osError(::GetLastError()));
    }
    wide.remove_prefix(written);
  }
  return {};
}

}  // namespace

void reserveStandardStreams() {
  // Windows hands out no small numbers that a closed stream would leave free, so there
  // is nothing to hold; standard input only has to be read as the bytes it is.
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

Status writeStandard(StdStream stream, std::string_view bytes) {
  // What is left of a sequence split between two writes, per stream.
  static std::string pendingOutput;
  static std::string pendingError;
  const HANDLE handle = handleOf(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(osError(ERROR_INVALID_HANDLE));
  }
  if (!isConsole(handle)) return writeFile(handle, bytes);
  return writeConsole(handle, stream == StdStream::output ? pendingOutput : pendingError, bytes);
}

}  // namespace base
