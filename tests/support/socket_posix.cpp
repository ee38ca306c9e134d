/*
 * Carries out the loopback socket operations with POSIX calls, a Socket being a file descriptor
 * widened to an unsigned type. A bound listener yields connections through accept, a client makes
 * one through connect, and both ends then use the same send and receive functions, which hide
 * interrupted calls and partial writes. Only binding throws; accepting, connecting and
 * transferring report failure by their return values. Sockets handed out stay open until the
 * caller closes them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "tests/support/socket.h"

namespace testsupport {
namespace {

// Narrowing undoes the widening, so kNoSocket becomes -1 again, which system calls reject.
int fdOf(Socket socket) { return static_cast<int>(socket); }

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

BoundSocket bindLoopback(bool listening) {
  // Close-on-exec keeps the descriptor out of programs started meanwhile; an inherited copy would
  // hold the port after this process closed its own.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Port 0 lets the kernel choose a free port. getsockname() then overwrites `address` with the
  // chosen one, which is the port returned.
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd, SOMAXCONN) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Built before close(), which may overwrite errno.
    const std::system_error error(errno, std::generic_category(), "listen on 127.0.0.1");
    ::close(fd);
    throw error;
  }
  return {static_cast<Socket>(fd), ntohs(address.sin_port)};
}

Socket acceptConnection(Socket listener) {
  for (;;) {
    const int fd = ::accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
    // An interruption, or a client that gave up before being accepted, says nothing about the
    // listener, so the wait goes on.
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (fd < 0) return kNoSocket;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return static_cast<Socket>(fd);
  }
}

// On Linux, shutting a listening socket down wakes a blocked accept().
void stopAccepting(Socket listener, int) { ::shutdown(fdOf(listener), SHUT_RDWR); }

Socket connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  const sockaddr_in address = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return static_cast<Socket>(fd);
}

// MSG_NOSIGNAL: a client that went away must give an error, not kill the test with SIGPIPE.
bool sendAll(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part: if it accepts 4 of 10 bytes, the next round sends the
    // remaining 6.
    const ssize_t sent = ::send(fdOf(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// sendmsg() rather than writev(), for MSG_NOSIGNAL.
bool sendAllParts(Socket socket, std::vector<std::string_view> parts) {
  // Dropping leading empty parts matters even before the first send: a message of empty parts
  // alone would send 0 bytes and be taken for a failure below. `left` views `parts`, so that
  // vector must not be resized.
  std::span<std::string_view> left = unsentParts(parts, 0);
  std::vector<iovec> vectors;
  while (!left.empty()) {
    vectors.clear();
    // sendmsg() rejects more than IOV_MAX vectors in one call; further parts wait for a later
    // round.
    for (const std::string_view part : left.first(std::min<std::size_t>(left.size(), IOV_MAX))) {
      vectors.push_back({const_cast<char*>(part.data()), part.size()});  // only read
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = vectors.size();
    const ssize_t sent = ::sendmsg(fdOf(socket), &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // With parts of 5 and 3 bytes and 6 sent, the first part goes and the second keeps its last 2
    // bytes.
    left = unsentParts(left, static_cast<std::size_t>(sent));
  }
  return true;
}

std::ptrdiff_t receiveSome(Socket socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t received = ::recv(fdOf(socket), buffer, size, 0);
    // Only interruptions are retried. A receive timeout comes back as -1 like other failures, so
    // the caller's wait does end.
    if (received < 0 && errno == EINTR) continue;
    return received;
  }
}

void setReceiveTimeout(Socket socket, std::chrono::seconds limit) {
  // A limit of zero turns the timeout off, and receives block without end again.
  const timeval value{.tv_sec = static_cast<time_t>(limit.count()), .tv_usec = 0};
  ::setsockopt(fdOf(socket), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// The descriptor stays allocated, so its number cannot be reused under a thread still receiving on
// it; closeSocket() has to follow.
void shutdownSocket(Socket socket) { ::shutdown(fdOf(socket), SHUT_RDWR); }

void closeSocket(Socket socket) { ::close(fdOf(socket)); }

// A linger time of zero makes close() send RST and drop whatever is unsent.
void resetAndClose(Socket socket) {
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fdOf(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fdOf(socket));
}

}  // namespace testsupport
