#include "lib/base/cancel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace base {
namespace {

using std::chrono::steady_clock;

bool readable(int fd) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) == 1;
}

TEST(CancelSource, KeepsTheFirstSignal) {
  CancelSource source;
  EXPECT_FALSE(source.interrupted());
  EXPECT_EQ(source.signal(), 0);
  ASSERT_GE(source.wakeHandle(), 0);
  EXPECT_FALSE(readable(source.wakeHandle()));

  source.interrupt(SIGTERM);
  source.interrupt(SIGINT);

  EXPECT_TRUE(source.interrupted());
  EXPECT_EQ(source.signal(), SIGTERM);
  EXPECT_TRUE(readable(source.wakeHandle()));
}

// Another thread stands in for a console handler; a wait far longer than any test may
// take ends as soon as the interruption comes.
TEST(CancelSource, AnInterruptFromAnotherThreadEndsAWait) {
  CancelSource source;
  std::thread interrupter([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.interrupt(SIGINT);
  });
  EXPECT_TRUE(source.waitUntil(steady_clock::now() + std::chrono::hours(1)));
  interrupter.join();
}

TEST(CancelSource, AWaitWithoutInterruptionLastsUntilItsEnd) {
  CancelSource source;
  const auto until = steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(source.waitUntil(until));
  EXPECT_GE(steady_clock::now(), until);
}

}  // namespace
}  // namespace base
