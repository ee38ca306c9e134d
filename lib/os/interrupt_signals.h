// Turns SIGINT and SIGTERM into an interruption of a CancelSource for as long as an
// InterruptSignals object lives, so that the program can end what it is doing in an
// orderly way. A second signal ends the process at once, as the signal would have
// without us. A signal that the process was started with ignored stays ignored, and
// when the object goes away the earlier handling comes back.
//
// interrupt_signals_posix.cpp installs the signal handlers; interrupt_signals_windows.cpp
// turns the console's Ctrl-C, Ctrl-Break and close events into the same interruption.
#pragma once

#include "lib/os/cancel.h"

namespace os {

// The numbers CancelSource::signal() reports for the two, which are the same on POSIX
// systems and in Windows' C runtime: code above lib/os names them without the system's
// headers.
inline constexpr int kInterruptSignal = 2;   // SIGINT: Ctrl-C, or Ctrl-Break on Windows
inline constexpr int kTerminateSignal = 15;  // SIGTERM, or closing the console window

// Only one may live at a time.
class InterruptSignals {
 public:
  explicit InterruptSignals(CancelSource& source);
  ~InterruptSignals();
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;
};

}  // namespace os
