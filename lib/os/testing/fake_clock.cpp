/*
 * Keeps a fake time that a sleep moves forward instead of waiting. A sleep beyond the limit set by
 * stopAt moves the time to that limit at most and is then held until interrupted, which
 * awaitHeldSleeper lets another thread wait for. One mutex guards the time, the limit and the
 * count of held sleepers.
 */
#include "lib/os/testing/fake_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace os::testing {

FakeClock::TimePoint FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool FakeClock::sleepUntil(TimePoint until, const CancelSource* interruption) const {
  if (interruption != nullptr && interruption->interrupted()) return true;
  {
    std::lock_guard lock(mutex_);
    if (until <= limit_) {
      // A deadline already passed must not turn the time back.
      now_ = std::max(now_, until);
      return false;
    }
    now_ = std::max(now_, limit_);
    ++heldSleepers_;
  }
  sleeperHeld_.notify_all();
  if (interruption == nullptr) {
    std::fputs("FakeClock: a sleep past the stopping point that nothing can interrupt\n", stderr);
    std::abort();
  }
  // Only the interruption can end it now, and that is the system's to deliver.
  const bool interrupted = systemClock().sleepUntil(TimePoint::max(), interruption);
  std::lock_guard lock(mutex_);
  --heldSleepers_;
  return interrupted;
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
}

void FakeClock::stopAt(TimePoint limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
}

void FakeClock::awaitHeldSleeper() const {
  std::unique_lock lock(mutex_);
  sleeperHeld_.wait(lock, [this] { return heldSleepers_ > 0; });
}

}  // namespace os::testing
