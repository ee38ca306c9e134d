// Sockets that another library opened and owns (libcurl's connections): what the program
// may ask of one without disturbing its owner.
#pragma once

#include <cstdint>

namespace os {

// A socket as the system names it: a descriptor on POSIX systems, a SOCKET on Windows.
using SocketHandle = std::uintptr_t;

// Whether something waits to be read on `socket`: bytes, the end of the stream or an
// error (a reset). Neither waits nor reads, so the owner finds everything where it was.
bool hasInputWaiting(SocketHandle socket);

// Whether `socket` is connected to its peer: its TCP handshake is done and it is not
// closed yet.
bool isConnected(SocketHandle socket);

// Closes `socket` for its owner, when the owner hands that over (libcurl does, through
// CURLOPT_CLOSESOCKETFUNCTION). False when the system refused.
bool closeSocket(SocketHandle socket);

}  // namespace os
