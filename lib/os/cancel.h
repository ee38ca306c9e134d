// An interruption that long waits notice: set once, by a signal handler, by another
// thread or by a test, and never cleared. Waits that honour it poll its wake-up
// descriptor beside their own, so they end promptly rather than at their next timeout.
//
// The system clock's interruptible sleep (clock.h) is the same everywhere; the wake-up
// channel it sleeps on is the platform's: a self-pipe in cancel_posix.cpp, none in
// cancel_windows.cpp. Which signals reach it is decided elsewhere (interrupt_signals.h).
#pragma once

#include <atomic>
#include <chrono>

namespace os {

class CancelSource {
 public:
  CancelSource();
  ~CancelSource();
  CancelSource(const CancelSource&) = delete;
  CancelSource& operator=(const CancelSource&) = delete;

  // Interrupts every wait that honours this source. Safe in a signal handler and from
  // any thread. The number of the first call is kept; later calls change nothing.
  void interrupt(int signalNumber) noexcept;

  // The number given to the first interrupt(), or 0 while there was none.
  int signal() const noexcept { return signal_.load(); }
  bool interrupted() const noexcept { return signal() != 0; }

  // A descriptor that becomes readable once the source is interrupted, for poll loops;
  // -1 when none could be made (the loop then has to look at interrupted() itself).
  int wakeHandle() const noexcept { return wake_[0]; }

  // How long a wait that honours this source may sleep at once: one that polls the wake-up
  // descriptor is woken by it, one without has to look at interrupted() this often.
  std::chrono::milliseconds longestSleep() const noexcept {
    using namespace std::chrono_literals;
    return wakeHandle() >= 0 ? 60s : 50ms;
  }

  // Sleeps for `limit` at the most, ending early when the wake-up channel signals. The
  // system clock's sleepUntil() is built on it; everything else sleeps through a Clock.
  void sleepAtMost(std::chrono::milliseconds limit) const;

 private:
  std::atomic<int> signal_{0};
  int wake_[2] = {-1, -1};  // read and write ends of the platform's wake-up channel
};

}  // namespace os
