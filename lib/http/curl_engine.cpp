#include "lib/http/curl_engine.h"

#include <algorithm>
#include <array>
#include <optional>

#include "lib/http/curl_exchange.h"
#include "lib/http/libcurl.h"
#include "lib/os/socket.h"

namespace http::detail {
namespace {

base::Error deadlineExceeded() {
  return base::Error("context deadline exceeded", base::ErrorKind::deadline);
}

base::Error interrupted() { return base::Error("interrupted", base::ErrorKind::interrupted); }

// Ends a curl_multi_poll under way on another thread, or the next one at once.
void wakeMulti(void* multi) noexcept { curl_multi_wakeup(static_cast<CURLM*>(multi)); }

#ifdef _WIN32
// On Windows libcurl learns that a socket takes more bytes from Winsock's FD_WRITE event,
// which it re-arms with a send of zero bytes before it waits. Wine re-arms FD_WRITE only
// after a send that failed with WSAEWOULDBLOCK, and a send that fills the buffer succeeds
// there: when the peer empties the buffer just after libcurl last looked, nothing wakes
// the poll until a timer does, and a large request stalls for 30 or 60 seconds. So while
// libcurl waits to write, the poll is kept short.
constexpr std::chrono::milliseconds::rep kLongestWaitToWrite = 20;

bool waitsToWrite(CURLM* multi) {
  std::array<curl_waitfd, 8> fds{};
  unsigned int count = 0;
  // More sockets than that, or any other failure: taken as waiting, which costs only
  // a few wake-ups.
  if (curl_multi_waitfds(multi, fds.data(), fds.size(), &count) != CURLM_OK) return true;
  return std::any_of(fds.begin(), fds.begin() + std::min<std::size_t>(count, fds.size()),
                     [](const curl_waitfd& fd) { return (fd.events & CURL_WAIT_POLLOUT) != 0; });
}
#endif

}  // namespace

base::Error Engine::multiError(CURLMcode code) const {
  return base::Error(std::string("curl multi: ") + curl_multi_strerror(code));
}

base::Status Engine::runUntil(const std::function<bool()>& satisfied, Deadline deadline,
                              const os::CancelSource* interruption) {
  // The interruption wakes the poll below as soon as it comes: on POSIX systems its
  // descriptor is polled beside libcurl's sockets; on Windows, where libcurl polls only
  // sockets (curl_socket_t is a SOCKET there) and the source has no descriptor, its Waker
  // wakes libcurl's poll. Without either, the poll is kept short enough to notice it.
  const int wakeHandle = interruption != nullptr ? interruption->wakeHandle() : -1;
  curl_waitfd interruptFd{
      .fd = static_cast<curl_socket_t>(wakeHandle), .events = CURL_WAIT_POLLIN, .revents = 0};
  const unsigned extraFds = wakeHandle >= 0 ? 1 : 0;
  std::optional<os::CancelSource::Waker> waker;
  if (interruption != nullptr) waker.emplace(*interruption, wakeMulti, multi_);
  const std::chrono::milliseconds::rep longestWait =
      interruption != nullptr ? interruption->longestSleep().count() : 60000;
  const os::Clock& clock = *settings_.clock;
  while (!satisfied()) {
    if (interruption != nullptr && interruption->interrupted()) {
      return std::unexpected(interrupted());
    }
    os::Clock::TimePoint now = clock.now();
    if (now >= deadline) return std::unexpected(deadlineExceeded());
    int running = 0;
    idleSocket_.reset();
    if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
      return std::unexpected(multiError(code));
    }
    // Before the finished ones go: libcurl closes a failed attempt's socket at once, and
    // what it got to is asked of the socket.
    for (Exchange* exchange : live_) exchange->noteConnection();
    collectFinished();
    now = clock.now();
    const os::Clock::TimePoint wake = std::min(deadline, enforceHandshakeLimit(now));
    if (satisfied()) break;
    // libcurl shortens the wait to its own next timer, so the cap only bounds the
    // arithmetic when there is no deadline.
    auto wait = std::clamp<std::chrono::milliseconds::rep>(
        std::chrono::ceil<std::chrono::milliseconds>(wake - now).count(), 0, longestWait);
#ifdef _WIN32
    if (wait > kLongestWaitToWrite && waitsToWrite(multi_)) wait = kLongestWaitToWrite;
#endif
    int ready = 0;
    const CURLMcode code =
        curl_multi_poll(multi_, &interruptFd, extraFds, static_cast<int>(wait), &ready);
    if (code != CURLM_OK) return std::unexpected(multiError(code));
  }
  return {};
}

void Engine::collectFinished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* owner = getInfo<CURLINFO_PRIVATE>(message->easy_handle);
    static_cast<Exchange*>(owner)->markFinished(message->data.result);
    // libcurl names the connection of a finished transfer only while the transfer is
    // still among its handles, and only when it kept the connection for reuse.
    const curl_socket_t kept = getInfo<CURLINFO_ACTIVESOCKET>(message->easy_handle);
    if (message->data.result == CURLE_OK && kept != CURL_SOCKET_BAD) idleSocket_ = kept;
  }
}

int Engine::closeSocket(void* engine, curl_socket_t socket) {
  const auto handle = static_cast<os::SocketHandle>(socket);
  for (Exchange* exchange : static_cast<Engine*>(engine)->live_) exchange->socketClosing(handle);
  return os::closeSocket(handle) ? 0 : 1;
}

bool Engine::mayReuseConnections() {
  if (!connectionEnded_ && idleSocket_) {
    connectionEnded_ = os::hasInputWaiting(static_cast<os::SocketHandle>(*idleSocket_));
  }
  return !connectionEnded_;
}

// libcurl has one timeout for TCP, the proxy's CONNECT and TLS together; the service's
// TLS handshake gets its own limit here. An exchange is in that handshake when its TCP
// connection is up (to the server or the proxy), a proxy it goes
// through has answered CONNECT, and neither the TLS session nor the sending of the
// request has begun; a reused connection goes straight to sending. A proxy that keeps
// silent is thus left to the connect timeout, which names it. libcurl sets
// CURLINFO_CONNECT_TIME only once TLS is done too, so the loop notes the time itself.
os::Clock::TimePoint Engine::enforceHandshakeLimit(os::Clock::TimePoint now) {
  os::Clock::TimePoint earliest = os::Clock::TimePoint::max();
  for (Exchange* exchange : live_) {
    if (!exchange->usesTls() || exchange->finished() || exchange->headComplete()) continue;
    CURL* easy = exchange->easy();
    const bool connected = exchange->connected();
    const bool tunnelled =
        exchange->proxy().empty() || getInfo<CURLINFO_HTTP_CONNECTCODE>(easy) != 0;
    const bool tlsDone = getInfo<CURLINFO_APPCONNECT_TIME_T>(easy) != 0;
    const bool sending = getInfo<CURLINFO_PRETRANSFER_TIME_T>(easy) != 0;
    if (!connected || !tunnelled || tlsDone || sending) continue;
    const os::Clock::TimePoint limit =
        exchange->handshakeStart(now) + settings_.tlsHandshakeTimeout;
    if (now >= limit) {
      // Nothing of the request goes out before the handshake is done.
      exchange->fail(base::Error("TLS handshake timeout", base::ErrorKind::notSent));
    } else {
      earliest = std::min(earliest, limit);
    }
  }
  return earliest;
}

}  // namespace http::detail
