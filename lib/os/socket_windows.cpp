#include <winsock2.h>
#include <ws2tcpip.h>

#include "lib/os/socket.h"

namespace os {

bool hasInputWaiting(SocketHandle socket) {
  // With no time to wait, select() only looks; a reset and the end of the stream count as
  // readable too.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  fd_set failed = readable;
  timeval now{.tv_sec = 0, .tv_usec = 0};
  return ::select(0, &readable, nullptr, &failed, &now) > 0;
}

bool isConnected(SocketHandle socket) {
  sockaddr_storage peer{};
  int size = sizeof peer;
  return ::getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool closeSocket(SocketHandle socket) { return ::closesocket(static_cast<SOCKET>(socket)) == 0; }

}  // namespace os
