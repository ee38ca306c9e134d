// An interruption that long waits notice: set once, by a signal handler, by another
// thread or by a test, and never cleared. Waits that honour it are woken by it, so they
// end promptly rather than at their next timeout.
//
// The system clock's interruptible sleep (clock.h) is the same everywhere; the wake-up
// channel it sleeps on is the platform's: a self-pipe in cancel_posix.cpp, an event in
// cancel_windows.cpp. Which signals reach it is decided elsewhere (interrupt_signals.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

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

  // A descriptor that becomes readable once the source is interrupted, for poll loops on
  // POSIX systems; -1 on Windows, and when none could be made.
  int wakeHandle() const noexcept { return wake_[0]; }

  // How long a wait that honours this source may sleep at once: one that the source wakes
  // (sleepAtMost, a poll of the wake-up descriptor, a wait with a Waker) as long as it
  // likes; without a wake-up channel it has to look at interrupted() this often.
  std::chrono::milliseconds longestSleep() const noexcept {
    using namespace std::chrono_literals;
    return wake_[0] >= 0 || wakeEvent_ != 0 ? 60s : 50ms;
  }

  // Sleeps for `limit` at the most, ending early when the wake-up channel signals. The
  // system clock's sleepUntil() is built on it; everything else sleeps through a Clock.
  void sleepAtMost(std::chrono::milliseconds limit) const;

  // Wakes a wait that can watch neither the wake-up descriptor nor sleepAtMost: libcurl's
  // poll on Windows, which takes only sockets beside its own. For as long as the Waker
  // lives, an interruption calls `wake(context)` on the interrupting thread, after the
  // flag is set. One at a time per source. On POSIX systems interrupt() runs in signal
  // handlers, where no one else's code may run: there the descriptor does this job and a
  // Waker is never called.
  class Waker {
   public:
    using Function = void (*)(void* context) noexcept;
    Waker(const CancelSource& source, Function wake, void* context);
    // Waits for a call that is under way to end, so that the context may go after it.
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

   private:
    friend class CancelSource;
    const CancelSource& source_;
    Function wake_;
    void* context_;
  };

 private:
  // Calls the Waker set at the time, if any.
  void callWaker() const noexcept;

  std::atomic<int> signal_{0};
  int wake_[2] = {-1, -1};  // POSIX: the read and write ends of the self-pipe
  // Windows: the manual-reset event that interrupt() sets, as a HANDLE; 0 elsewhere and
  // when none could be made.
  std::intptr_t wakeEvent_ = 0;
  mutable std::atomic<const Waker*> waker_{nullptr};
  mutable std::atomic<int> wakerCalls_{0};  // calls of waker_ under way
};

}  // namespace os
