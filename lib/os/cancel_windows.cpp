// The interruption on Windows: a manual-reset event that interrupt() sets, which
// sleepAtMost waits on. libcurl's poll takes only sockets, so the transfer loop is woken
// by its Waker instead. interrupt() is called from the console's handler thread or
// another thread, never from a signal handler, so it may call the Waker.
#include <windows.h>

#include "lib/os/cancel.h"

namespace os {
namespace {

HANDLE eventOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

CancelSource::CancelSource()
    : wakeEvent_(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

CancelSource::~CancelSource() {
  if (wakeEvent_ != 0) ::CloseHandle(eventOf(wakeEvent_));
}

void CancelSource::interrupt(int signalNumber) noexcept {
  int none = 0;
  if (!signal_.compare_exchange_strong(none, signalNumber)) return;
  if (wakeEvent_ != 0) ::SetEvent(eventOf(wakeEvent_));
  callWaker();
}

void CancelSource::sleepAtMost(std::chrono::milliseconds limit) const {
  const auto milliseconds = static_cast<DWORD>(limit.count());
  if (wakeEvent_ != 0) {
    ::WaitForSingleObject(eventOf(wakeEvent_), milliseconds);
  } else {
    ::Sleep(milliseconds);
  }
}

}  // namespace os
