// Console events on Windows in the place of signals: Ctrl-C and Ctrl-Break interrupt as
// SIGINT would, closing the console window as SIGTERM would. A second Ctrl-C ends the
// process at once through the default handling.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "lib/os/interrupt_signals.h"

namespace os {
namespace {

static_assert(kInterruptSignal == SIGINT && kTerminateSignal == SIGTERM);

std::atomic<CancelSource*> activeSource{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  const bool close = event == CTRL_CLOSE_EVENT;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !close) return FALSE;
  CancelSource* source = activeSource.load();
  if (source == nullptr || source->interrupted()) return FALSE;
  source->interrupt(close ? kTerminateSignal : kInterruptSignal);
  // The system ends the process as soon as the handler returns from a close event, and
  // at the latest after five seconds; until then main() may finish in order.
  if (close) ::Sleep(5000);
  return TRUE;
}

}  // namespace

InterruptSignals::InterruptSignals(CancelSource& source) {
  activeSource.store(&source);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptSignals::~InterruptSignals() {
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  activeSource.store(nullptr);
}

}  // namespace os
