// The interruption on Windows. curl's poll takes only sockets beside its own, so there
// is no wake-up descriptor here (wakeHandle() stays -1): waits look at the flag every
// 50 ms instead, which is prompt enough for a person pressing Ctrl-C.
#include <windows.h>

#include <algorithm>

#include "lib/base/cancel.h"

namespace base {

CancelSource::CancelSource() = default;
CancelSource::~CancelSource() = default;

void CancelSource::interrupt(int signalNumber) noexcept {
  int none = 0;
  signal_.compare_exchange_strong(none, signalNumber);
}

bool CancelSource::waitUntil(std::chrono::steady_clock::time_point until) const {
  using namespace std::chrono;
  for (;;) {
    if (interrupted()) return true;
    const auto now = steady_clock::now();
    if (now >= until) return false;
    const auto left = ceil<milliseconds>(until - now).count();
    ::Sleep(static_cast<DWORD>(std::min<decltype(left)>(left, 50)));
  }
}

}  // namespace base
