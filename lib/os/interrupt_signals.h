// Turns SIGINT and SIGTERM into an interruption of a CancelSource for as long as an
// InterruptSignals object lives, so that the program can end what it is doing in an
// orderly way. A second signal ends the process at once, as the signal would have
// without us. A signal that the process was started with ignored stays ignored, and
// when the object goes away the earlier handling comes back.
//
// The POSIX wiring lives in interrupt_signals_posix.cpp; another system hooks its own
// console events into the same source in a file of its own.
#pragma once

#include "lib/os/cancel.h"

namespace os {

// Only one may live at a time.
class InterruptSignals {
 public:
  explicit InterruptSignals(CancelSource& source);
  ~InterruptSignals();
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;
};

}  // namespace os
