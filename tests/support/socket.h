// The few TCP operations the tests' servers and raw clients need, on 127.0.0.1 only,
// over POSIX sockets or Winsock (socket_posix.cpp, socket_windows.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace testsupport {

// A descriptor on POSIX, a SOCKET on Windows; both fit, and both use all bits set
// (-1, INVALID_SOCKET) for "none".
using Socket = std::uintptr_t;
inline constexpr Socket kNoSocket = ~Socket{0};

// A socket bound to an ephemeral port of 127.0.0.1, and that port. With `listening`
// false the port is taken but refuses connections. Throws std::system_error.
struct BoundSocket {
  Socket socket;
  int port;
};
BoundSocket bindLoopback(bool listening);

// The next connection, with Nagle's delay off so that streamed writes go out when
// made; kNoSocket once the listener has been shut down (or fails).
Socket acceptConnection(Socket listener);

// Makes a thread blocked in acceptConnection(listener) return kNoSocket.
void stopAccepting(Socket listener, int port);

// A connection to 127.0.0.1:`port`; kNoSocket when refused.
Socket connectLoopback(int port);

// Sends every byte; false when the peer went away (never a signal).
bool sendAll(Socket socket, std::string_view bytes);

// Sends every byte of `parts` in order, gathered into as few system calls as the socket
// allows, so that a large answer goes out from where it lies instead of being copied
// into one buffer first. False when the peer went away (never a signal).
bool sendAllParts(Socket socket, std::vector<std::string_view> parts);

// What is left of `parts` once their first `sent` bytes are out, without the parts that
// are empty by then (for the implementations of sendAllParts).
inline std::span<std::string_view> unsentParts(std::span<std::string_view> parts,
                                               std::size_t sent) {
  while (!parts.empty() && sent >= parts.front().size()) {
    sent -= parts.front().size();
    parts = parts.subspan(1);
  }
  if (!parts.empty()) parts.front().remove_prefix(sent);
  return parts;
}

// Up to `size` bytes; 0 at the end of the stream, negative on failure (or timeout).
std::ptrdiff_t receiveSome(Socket socket, char* buffer, std::size_t size);

// A receive that waits longer than `limit` fails instead of blocking on.
void setReceiveTimeout(Socket socket, std::chrono::seconds limit);

// Ends the connection in both directions; a thread blocked receiving on it wakes up.
void shutdownSocket(Socket socket);

void closeSocket(Socket socket);

// Closes the connection with a reset (RST) instead of an orderly close (FIN), as a
// crashed peer or a box in between does.
void resetAndClose(Socket socket);

}  // namespace testsupport
