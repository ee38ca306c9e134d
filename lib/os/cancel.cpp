// What the interruption does the same way on every system: setting and calling a Waker.
#include <thread>

#include "lib/os/cancel.h"

namespace os {

CancelSource::Waker::Waker(const CancelSource& source, Function wake, void* context)
    : source_(source), wake_(wake), context_(context) {
  source_.waker_.store(this);
}

CancelSource::Waker::~Waker() {
  source_.waker_.store(nullptr);
  // A call that found this Waker before it was taken away counts itself first; one that
  // starts now finds none.
  while (source_.wakerCalls_.load() != 0) std::this_thread::yield();
}

void CancelSource::callWaker() const noexcept {
  wakerCalls_.fetch_add(1);
  if (const Waker* waker = waker_.load()) waker->wake_(waker->context_);
  wakerCalls_.fetch_sub(1);
}

}  // namespace os
