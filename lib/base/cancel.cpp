// The interruption's waits, the same on every system; the wake-up channel they sleep on
// is the platform's (cancel_posix.cpp, cancel_windows.cpp).
#include "lib/base/cancel.h"

#include <algorithm>

namespace base {

bool CancelSource::waitUntil(std::chrono::steady_clock::time_point until) const {
  using namespace std::chrono;
  for (;;) {
    if (interrupted()) return true;
    const auto now = steady_clock::now();
    if (now >= until) return false;
    // Without a wake-up descriptor the flag is looked at every so often.
    const milliseconds step = wakeHandle() >= 0 ? 60s : 50ms;
    sleepAtMost(std::min(ceil<milliseconds>(until - now), step));
  }
}

}  // namespace base
