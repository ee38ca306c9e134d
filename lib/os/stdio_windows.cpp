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

#include "lib/os/stdio.h"
#include "lib/os/windows_error.h"
#include "lib/os/windows_text.h"

namespace os {
namespace {

HANDLE handleOf(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// Hands all of `text` to `writeSome` in pieces of at most `most` units; it says how many
// it took, as WriteFile and WriteConsoleW do.
template <typename Char, typename WriteSome>
base::Status writeInPieces(std::basic_string_view<Char> text, std::size_t most,
                           WriteSome writeSome) {
  while (!text.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min(text.size(), most));
    DWORD written = 0;
    if (!writeSome(text.data(), piece, &written)) return std::unexpected(osError(::GetLastError()));
    text.remove_prefix(written);
  }
  return {};
}

base::Status writeFile(HANDLE handle, std::string_view bytes) {
  return writeInPieces(bytes, std::size_t{1} << 20,
                       [handle](const char* data, DWORD size, DWORD* written) {
                         return ::WriteFile(handle, data, size, written, nullptr);
                       });
}

base::Status writeConsole(HANDLE handle, std::string& pending, std::string_view bytes) {
  pending.append(bytes);
  const std::size_t complete = pending.size() - base::incompleteUtf8Tail(pending);
  const std::wstring text = toWide(std::string_view(pending).substr(0, complete));
  pending.erase(0, complete);
  return writeInPieces(std::wstring_view(text), std::size_t{1} << 14,
                       [handle](const wchar_t* data, DWORD size, DWORD* written) {
                         return ::WriteConsoleW(handle, data, size, written, nullptr);
                       });
}

}  // namespace

void reserveStandardStreams() {
  // Windows hands out no small numbers that a closed stream would leave free, so there
  // is nothing to hold; standard input only has to be read as the bytes it is.
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

base::Status writeStandard(StdStream stream, std::string_view bytes) {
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

}  // namespace os
