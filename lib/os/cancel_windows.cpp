// The interruption on Windows. curl's poll takes only sockets beside its own, so there
// is no wake-up descriptor here (wakeHandle() stays -1): waits look at the flag every
// 50 ms instead, which is prompt enough for a person pressing Ctrl-C.
#include <windows.h>

#include "lib/os/cancel.h"

namespace os {

CancelSource::CancelSource() = default;
CancelSource::~CancelSource() = default;

void CancelSource::interrupt(int signalNumber) noexcept {
  int none = 0;
  signal_.compare_exchange_strong(none, signalNumber);
}

void CancelSource::sleepAtMost(std::chrono::milliseconds limit) const {
  ::Sleep(static_cast<DWORD>(limit.count()));
}

}  // namespace os
