#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "lib/os/errno_error.h"
#include "lib/os/terminal.h"

namespace os {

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

// The modes and the prompt for the signal handlers, which can only reach static
// storage. At most one EchoOff is active at a time (the program asks one question).
struct termios gRestoreMode;
struct termios gQuietMode;
std::string_view gPrompt;

extern "C" void restoreAndReraise(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &gRestoreMode);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

// Ctrl-Z: the shell gets its terminal back as it was, echo included, while we are
// stopped. On fg the typing is hidden again and the question asked anew, since the
// shell has written over the prompt's line in the meantime.
extern "C" void stopWithModeRestored(int signal) {
  const int savedErrno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &gRestoreMode);
  // Stop as the default action does: this handler steps aside, and the signal, blocked
  // while it runs, is let through.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(signal, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Continued.
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(signal, &ours, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &gQuietMode);
  // The prompt only helps; the typing is hidden whether or not it shows.
  [[maybe_unused]] const ssize_t shown = write(STDERR_FILENO, gPrompt.data(), gPrompt.size());
  errno = savedErrno;
}

}  // namespace

bool isTerminal(StdStream stream) { return isatty(descriptor(stream)) == 1; }

struct EchoOff::Saved {
  struct termios mode;
  std::array<struct sigaction, kEndingSignals.size()> handlers;
  struct sigaction stopHandler;
  std::string prompt;  // what gPrompt points into
};

base::Result<EchoOff> EchoOff::begin(std::string_view prompt) {
  if (!isTerminal(StdStream::input)) {
    return std::unexpected(base::Error("standard input is not a terminal"));
  }
  auto saved = std::make_unique<Saved>();
  if (tcgetattr(STDIN_FILENO, &saved->mode) != 0) {
    return std::unexpected(base::wrap("read terminal mode", errnoError(errno)));
  }
  saved->prompt = prompt;
  gRestoreMode = saved->mode;
  gQuietMode = saved->mode;
  gQuietMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  gQuietMode.c_lflag |= ICANON;
  gPrompt = saved->prompt;
  struct sigaction restore {};
  restore.sa_handler = restoreAndReraise;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], nullptr, &saved->handlers[i]);
    // A signal ignored when we were started (SIGHUP under nohup) must not end us now.
    if (saved->handlers[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &restore, nullptr);
  }
  // The read of the answer goes on after a stop rather than failing with EINTR.
  struct sigaction stop {};
  stop.sa_handler = stopWithModeRestored;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, nullptr, &saved->stopHandler);
  // Where Ctrl-Z is ignored (a shell without job control started us so), it stays so.
  if (saved->stopHandler.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop, nullptr);
  // The guard owns the handlers from here on, so a failure below undoes them too.
  EchoOff guard(std::move(saved));
  if (tcsetattr(STDIN_FILENO, TCSANOW, &gQuietMode) != 0) {
    return std::unexpected(base::wrap("turn off echo", errnoError(errno)));
  }
  return guard;
}

EchoOff::EchoOff(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

EchoOff::EchoOff(EchoOff&& other) noexcept : saved_(std::move(other.saved_)) {}

EchoOff::~EchoOff() {
  if (!saved_) return;
  // First, so that a stop and continue now cannot turn echo off again afterwards.
  sigaction(SIGTSTP, &saved_->stopHandler, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], &saved_->handlers[i], nullptr);
  }
}

}  // namespace os
