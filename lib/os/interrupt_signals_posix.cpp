#include <signal.h>

#include <atomic>
#include <cerrno>

#include "lib/os/interrupt_signals.h"

namespace os {
namespace {

static_assert(kInterruptSignal == SIGINT && kTerminateSignal == SIGTERM);
constexpr int kSignals[] = {SIGINT, SIGTERM};

std::atomic<CancelSource*> activeSource{nullptr};
struct sigaction previous[std::size(kSignals)];
bool installed[std::size(kSignals)] = {};

void onSignal(int signalNumber) {
  CancelSource* source = activeSource.load();
  if (source != nullptr && !source->interrupted()) {
    source->interrupt(signalNumber);
    return;
  }
  // The second one: the user does not want to wait for the orderly end. The signal is
  // blocked while this runs and is delivered again, now with its default effect, as
  // soon as the handler returns.
  const int savedErrno = errno;
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
  errno = savedErrno;
}

}  // namespace

InterruptSignals::InterruptSignals(CancelSource& source) {
  activeSource.store(&source);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction current {};
    // A shell starts background jobs with SIGINT ignored; they are not to be stopped by it.
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
  }
}

InterruptSignals::~InterruptSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
  activeSource.store(nullptr);
}

}  // namespace os
