#include "lib/os/clock.h"

#include <thread>

namespace os {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool sleepUntil(TimePoint until, const CancelSource* interruption) const override {
    if (interruption != nullptr) return interruption->waitUntil(until);
    std::this_thread::sleep_until(until);
    return false;
  }
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace os
