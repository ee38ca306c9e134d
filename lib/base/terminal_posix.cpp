#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "lib/base/terminal.h"

namespace base {

namespace {

int descriptor(StdStream stream) {
  switch (stream) {
    case StdStream::input:
      return STDIN_FILENO;
    case StdStream::output:
      return STDOUT_FILENO;
    case StdStream::error:
      return STDERR_FILENO;
  }
  return -1;
}

// The signals that end a process by default and can come from the keyboard or the
// session; each restores the terminal before the process ends.
constexpr std::array kEndingSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The mode to restore from a signal handler, which can only reach static storage. At
// most one EchoOff is active at a time (the program asks one question).
struct termios gRestoreMode;

extern "C" void restoreAndReraise(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &gRestoreMode);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

bool isTerminal(StdStream stream) { return isatty(descriptor(stream)) == 1; }

struct EchoOff::Saved {
  struct termios mode;
  std::array<struct sigaction, kEndingSignals.size()> handlers;
};

Result<EchoOff> EchoOff::begin() {
  if (!isTerminal(StdStream::input)) {
    return std::unexpected(Error("standard input is not a terminal"));
  }
  auto saved = std::make_unique<Saved>();
  if (tcgetattr(STDIN_FILENO, &saved->mode) != 0) {
    return std::unexpected(Error(std::string("read terminal mode: ") + std::strerror(errno)));
  }
  gRestoreMode = saved->mode;
  struct sigaction restore {};
  restore.sa_handler = restoreAndReraise;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], &restore, &saved->handlers[i]);
  }
  // The guard owns the handlers from here on, so a failure below undoes them too.
  EchoOff guard(std::move(saved));
  struct termios quiet = guard.saved_->mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
    return std::unexpected(Error(std::string("turn off echo: ") + std::strerror(errno)));
  }
  return guard;
}

EchoOff::EchoOff(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

EchoOff::EchoOff(EchoOff&& other) noexcept : saved_(std::move(other.saved_)) {}

EchoOff::~EchoOff() {
  if (!saved_) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], &saved_->handlers[i], nullptr);
  }
}

}  // namespace base
