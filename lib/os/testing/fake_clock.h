// A clock that tests move, so that a test of timing waits for nothing. Its time stands
// still until something sleeps: a sleep moves it on to the sleep's end at once, so an
// hour's wait takes none, and a test can still see how far the code under test waited.
//
// A thread that is to be stopped in the middle of a wait (a spinner between two frames)
// needs time to stop passing: after stopAt(), a sleep that would go beyond that point
// ends there and waits for its interruption only, and awaitHeldSleeper() tells the test
// when a sleeper has got there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lib/os/clock.h"

namespace os::testing {

class FakeClock final : public Clock {
 public:
  // Starts at a fixed point, far from the system clock's readings, so that a reading of
  // the system clock mixed in by mistake shows.
  FakeClock() = default;

  TimePoint now() const override;
  // Already interrupted: true at once. Otherwise the time moves on to `until` (when it
  // is later) and the sleep ends, false; beyond the point set by stopAt(), the time stops
  // there and the sleep waits for the interruption (a sleep that nothing can interrupt
  // would never end: the process is aborted instead).
  bool sleepUntil(TimePoint until, const CancelSource* interruption) const override;

  void advance(std::chrono::nanoseconds by);
  // Time will not pass `limit`.
  void stopAt(TimePoint limit);
  // Returns once a sleeper waits at the point set by stopAt().
  void awaitHeldSleeper() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable sleeperHeld_;
  mutable TimePoint now_{std::chrono::hours(1000)};
  TimePoint limit_ = TimePoint::max();
  mutable int heldSleepers_ = 0;
};

}  // namespace os::testing
