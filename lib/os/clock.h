// Time as the program waits for it. Everything that reads the time or sleeps (the
// session's deadlines, the transport's timeouts, the spinner, an interruptible wait) is
// given a Clock, so that tests of timing run on a clock they move themselves and wait for
// nothing.
#pragma once

#include <chrono>

#include "lib/os/cancel.h"

namespace os {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // A monotonic reading: never goes back, unaffected by changes to the wall clock.
  virtual TimePoint now() const = 0;
  // Returns at `until` or as soon as `interruption` is interrupted, whichever comes first;
  // true when interrupted. A null `interruption` never interrupts.
  virtual bool sleepUntil(TimePoint until, const CancelSource* interruption) const = 0;
};

// The system's monotonic clock.
const Clock& systemClock();

}  // namespace os
