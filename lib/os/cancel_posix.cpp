#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "lib/os/cancel.h"

namespace os {

static_assert(std::atomic<int>::is_always_lock_free, "interrupt() must be signal-safe");

namespace {

// Opens a pipe whose two ends are close-on-exec and non-blocking. macOS has no pipe2(),
// so there the flags are set one after the other; the gap is harmless because the
// program never starts another program that could inherit the descriptors.
bool openWakePipe(int (&ends)[2]) {
#if defined(__APPLE__)
  if (::pipe(ends) != 0) return false;
  for (const int fd : ends) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return false;
    }
  }
  return true;
#else
  return ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
#endif
}

}  // namespace

CancelSource::CancelSource() {
  // Non-blocking, so that interrupt() never waits on a full pipe; the pipe only ever
  // needs its first byte.
  if (!openWakePipe(wake_)) wake_[0] = wake_[1] = -1;
}

CancelSource::~CancelSource() {
  for (const int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void CancelSource::interrupt(int signalNumber) noexcept {
  int none = 0;
  if (!signal_.compare_exchange_strong(none, signalNumber)) return;
  const int savedErrno = errno;  // a signal handler must leave errno as it found it
  if (wake_[1] >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], "!", 1);
  }
  errno = savedErrno;
}

void CancelSource::sleepAtMost(std::chrono::milliseconds limit) const {
  pollfd ready{.fd = wake_[0], .events = POLLIN, .revents = 0};
  ::poll(&ready, wake_[0] >= 0 ? 1 : 0, static_cast<int>(limit.count()));
}

}  // namespace os
