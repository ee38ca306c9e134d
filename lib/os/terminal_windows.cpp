// The console side of the terminal questions.
#include <windows.h>

#include <string_view>

#include "lib/os/terminal.h"
#include "lib/os/windows_error.h"

namespace os {
namespace {

HANDLE handleOf(StdStream stream) {
  switch (stream) {
    case StdStream::input:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::output:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::error:
      return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

// The mode to restore from the console's control handler, which runs on a thread of
// its own. At most one EchoOff is active at a time (the program asks one question).
DWORD gRestoreMode = 0;

// Ctrl-C, Ctrl-Break or closing the console: restore echo, then let the default
// handling end the process.
BOOL WINAPI restoreOnControl(DWORD) {
  ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), gRestoreMode);
  return FALSE;
}

}  // namespace

bool isTerminal(StdStream stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

struct EchoOff::Saved {
  DWORD mode;
};

// A console process cannot be stopped, so the prompt is never shown again.
base::Result<EchoOff> EchoOff::begin(std::string_view) {
  const HANDLE input = handleOf(StdStream::input);
  auto saved = std::make_unique<Saved>();
  if (!::GetConsoleMode(input, &saved->mode)) {
    return std::unexpected(base::Error("standard input is not a terminal"));
  }
  gRestoreMode = saved->mode;
  ::SetConsoleCtrlHandler(restoreOnControl, TRUE);
  EchoOff guard(std::move(saved));
  const DWORD quiet = (guard.saved_->mode & ~DWORD{ENABLE_ECHO_INPUT}) | ENABLE_LINE_INPUT;
  if (!::SetConsoleMode(input, quiet)) {
    return std::unexpected(base::wrap("turn off echo", osError(::GetLastError())));
  }
  return guard;
}

EchoOff::EchoOff(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

EchoOff::EchoOff(EchoOff&& other) noexcept : saved_(std::move(other.saved_)) {}

EchoOff::~EchoOff() {
  if (!saved_) return;
  ::SetConsoleMode(handleOf(StdStream::input), saved_->mode);
  ::SetConsoleCtrlHandler(restoreOnControl, FALSE);
}

}  // namespace os
