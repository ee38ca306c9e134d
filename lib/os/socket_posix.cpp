/*
 * Answers questions about a socket, and closes it, through single system calls on the handle
 * narrowed to a descriptor.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/os/socket.h"

namespace os {

bool hasInputWaiting(SocketHandle socket) {
  pollfd ready{.fd = static_cast<int>(socket), .events = POLLIN, .revents = 0};
  // poll reports hang-ups and errors even though only POLLIN is requested.
  return ::poll(&ready, 1, 0) > 0;
}

bool isConnected(SocketHandle socket) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return ::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool closeSocket(SocketHandle socket) { return ::close(static_cast<int>(socket)) == 0; }

}  // namespace os
