#include <poll.h>

#include "lib/os/socket.h"

namespace os {

bool hasInputWaiting(SocketHandle socket) {
  pollfd ready{.fd = static_cast<int>(socket), .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) > 0;
}

}  // namespace os
