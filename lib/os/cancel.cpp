// The interruption's waits, the same on every system; the wake-up channel they sleep on
// is the platform's (cancel_posix.cpp, cancel_windows.cpp).
#include "lib/os/cancel.h"

#include <algorithm>

namespace os {

bool CancelSource::waitUntil(std::chrono::steady_clock::time_point until) const {
  using namespace std::chrono;
  for (;;) {
    if (interrupted()) return true;
    const auto now = steady_clock::now();
    if (now >= until) return false;
    sleepAtMost(std::min(ceil<milliseconds>(until - now), longestSleep()));
  }
}

}  // namespace os
