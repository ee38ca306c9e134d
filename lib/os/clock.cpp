/*
 * Sleeps on the steady clock either in one piece that nothing can cut short or, given a source, in
 * bounded slices that recheck the interruption and the time.
 */
#include "lib/os/clock.h"

#include <algorithm>
#include <thread>

namespace os {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  bool sleepUntil(TimePoint until, const CancelSource* interruption) const override {
    if (interruption == nullptr) {
      std::this_thread::sleep_until(until);
      return false;
    }
    using namespace std::chrono;
    for (;;) {
      if (interruption->interrupted()) return true;
      const TimePoint current = now();
      if (current >= until) return false;
      // Rounded up because 0.4 ms cut to 0 would make this loop spin until the deadline.
      interruption->sleepAtMost(
          std::min(ceil<milliseconds>(until - current), interruption->longestSleep()));
    }
  }
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace os
