#include "lib/os/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "lib/os/clock.h"

#ifndef _WIN32
#include <poll.h>
#endif

namespace os {
namespace {

using std::chrono::steady_clock;

TEST(CancelSource, KeepsTheFirstSignal) {
  CancelSource source;
  EXPECT_FALSE(source.interrupted());
  EXPECT_EQ(source.signal(), 0);

  source.interrupt(SIGTERM);
  source.interrupt(SIGINT);

  EXPECT_TRUE(source.interrupted());
  EXPECT_EQ(source.signal(), SIGTERM);
}

// Windows has no wake-up descriptor: it wakes its waits with an event and a Waker.
#ifndef _WIN32
bool readable(int fd) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) == 1;
}

TEST(CancelSource, TheWakeHandleBecomesReadableOnInterruption) {
  CancelSource source;
  ASSERT_GE(source.wakeHandle(), 0);
  EXPECT_FALSE(readable(source.wakeHandle()));
  source.interrupt(SIGINT);
  EXPECT_TRUE(readable(source.wakeHandle()));
}
#endif

// Every wait on a source sleeps in one piece and is woken by the interruption: none
// looks at the flag every so often. sleepAtMost would sleep the whole hour unwoken.
TEST(CancelSource, AnInterruptFromAnotherThreadWakesASleepOfAnHour) {
  CancelSource source;
  EXPECT_EQ(source.longestSleep(), std::chrono::seconds(60));
  std::thread interrupter([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.interrupt(SIGINT);
  });
  source.sleepAtMost(std::chrono::hours(1));
  interrupter.join();
  EXPECT_TRUE(source.interrupted());
}

// A Waker serves the waits that see neither channel: libcurl's poll on Windows. On POSIX
// systems, where interrupt() runs in signal handlers, the descriptor serves them instead
// and no Waker is ever called there.
#ifdef _WIN32
constexpr int kWakerCalls = 1;
#else
constexpr int kWakerCalls = 0;
#endif

TEST(CancelSource, AnInterruptCallsTheWakerOfTheTime) {
  const auto count = +[](void* calls) noexcept { ++*static_cast<std::atomic<int>*>(calls); };
  std::atomic<int> calls{0};
  CancelSource source;
  {
    CancelSource::Waker waker(source, count, &calls);
    std::thread([&source] { source.interrupt(SIGINT); }).join();
  }
  EXPECT_EQ(calls.load(), kWakerCalls);

  CancelSource later;
  { CancelSource::Waker gone(later, count, &calls); }
  later.interrupt(SIGINT);
  EXPECT_EQ(calls.load(), kWakerCalls);
}

// The system clock's sleep on a source, the one wait that has to take real time: another
// thread stands in for a console handler, and a wait far longer than any test may take
// ends as soon as the interruption comes.
TEST(CancelSource, AnInterruptFromAnotherThreadEndsAWait) {
  CancelSource source;
  std::thread interrupter([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.interrupt(SIGINT);
  });
  EXPECT_TRUE(systemClock().sleepUntil(steady_clock::now() + std::chrono::hours(1), &source));
  interrupter.join();
}

TEST(CancelSource, AWaitWithoutInterruptionLastsUntilItsEnd) {
  CancelSource source;
  const auto until = steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(systemClock().sleepUntil(until, &source));
  EXPECT_GE(steady_clock::now(), until);
}

}  // namespace
}  // namespace os
