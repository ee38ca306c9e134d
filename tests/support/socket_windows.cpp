#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <system_error>

#include "tests/support/socket.h"

namespace testsupport {
namespace {

// Winsock must be started once per process before its first call.
void startWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::system_error(started, std::system_category(), "WSAStartup");
}

SOCKET handleOf(Socket socket) { return static_cast<SOCKET>(socket); }

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

}  // namespace

BoundSocket bindLoopback(bool listening) {
  startWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    throw std::system_error(::WSAGetLastError(), std::system_category(), "socket");
  }
  // Without this, Windows lets another socket bind the same port with SO_REUSEADDR.
  const BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address = loopbackAddress(0);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(s, SOMAXCONN) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::system_error error(::WSAGetLastError(), std::system_category(),
                                  "listen on 127.0.0.1");
    ::closesocket(s);
    throw error;
  }
  return {static_cast<Socket>(s), ntohs(address.sin_port)};
}

Socket acceptConnection(Socket listener) {
  const SOCKET s = ::accept(handleOf(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  const BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<Socket>(s);
}

// Winsock does not wake a blocked accept() when the socket is shut down, so the
// listener gets one last connection; the server sees it is stopping and drops it.
void stopAccepting(Socket, int port) {
  if (const Socket last = connectLoopback(port); last != kNoSocket) closeSocket(last);
}

Socket connectLoopback(int port) {
  startWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  const sockaddr_in address = loopbackAddress(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

bool sendAll(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int sent = ::send(handleOf(socket), bytes.data(), chunk, 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool sendAllParts(Socket socket, std::vector<std::string_view> parts) {
  std::span<std::string_view> left = unsentParts(parts, 0);
  std::vector<WSABUF> buffers;
  while (!left.empty()) {
    buffers.clear();
    for (const std::string_view part : left) {
      // A WSABUF holds less than 4 GiB: a larger part goes 1 GiB a call, the parts after
      // it waiting for its end.
      const auto length = static_cast<ULONG>(std::min<std::size_t>(part.size(), 1 << 30));
      buffers.push_back({length, const_cast<char*>(part.data())});  // only read
      if (length < part.size() || buffers.size() == 1024) break;
    }
    DWORD sent = 0;
    if (::WSASend(handleOf(socket), buffers.data(), static_cast<DWORD>(buffers.size()), &sent, 0,
                  nullptr, nullptr) != 0 ||
        sent == 0) {
      return false;
    }
    left = unsentParts(left, sent);
  }
  return true;
}

std::ptrdiff_t receiveSome(Socket socket, char* buffer, std::size_t size) {
  const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
  return ::recv(handleOf(socket), buffer, chunk, 0);
}

void setReceiveTimeout(Socket socket, std::chrono::seconds limit) {
  const DWORD milliseconds = static_cast<DWORD>(limit.count() * 1000);
  ::setsockopt(handleOf(socket), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}

void shutdownSocket(Socket socket) { ::shutdown(handleOf(socket), SD_BOTH); }

void closeSocket(Socket socket) { ::closesocket(handleOf(socket)); }

// A linger time of zero makes closesocket() send RST and drop whatever is unsent.
void resetAndClose(Socket socket) {
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(handleOf(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
               sizeof abort);
  ::closesocket(handleOf(socket));
}

}  // namespace testsupport
