// A fault-injecting TCP proxy on 127.0.0.1 for tests: it sits between the client and a
// server (the fake server, or the sandbox) and breaks the traffic on cue, request by
// request, the way a crashed service, a load balancer or a flaky network does.
//
// Every connection the client opens gets one to the server. The proxy reads the client's
// requests one at a time (HTTP/1.1 with Content-Length bodies, as the client sends them)
// and passes each on with its answer (Content-Length, chunked or close-delimited), byte
// for byte and as the bytes come, so that event streams flow. A request that matches a
// rule gets that rule's fault instead; each rule applies once, in the order given:
//
//   testsupport::FakeServer server;
//   ... script the session ...
//   testsupport::FaultProxy proxy(server.port(),
//                                 {{"tools/call", testsupport::Fault::resetInAnswer, 40}});
//   ... run the client against proxy.url() ...
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

enum class Fault {
  // The connection is reset as the request arrives; the server never sees it.
  resetBeforeRequest,
  // The request reaches the server; the connection is reset as soon as its answer
  // begins, and no byte of the answer reaches the client.
  resetAwaitingAnswer,
  // `answerBytes` bytes of the answer reach the client, then the connection is reset.
  resetInAnswer,
  // `answerBytes` bytes of the answer reach the client, then the connection is closed
  // (FIN), as if the answer had ended there.
  cutAnswer,
  // The answer passes whole, without "Connection: close"; the connection is then closed
  // (FIN) as the next request on it arrives, which never reaches the server. A server or
  // a box in between that drops a kept-alive connection just as the client reuses it.
  closeAfterAnswer,
  // The answer passes whole, without "Connection: close"; the connection is then closed
  // (FIN) at once: a service that ends a kept-alive connection right after an answer
  // without saying so.
  closeRightAfterAnswer,
  // The answer passes whole, with "Connection: close" added to its head; the
  // connection is then closed and the proxy stops listening, so that every new
  // connection is refused: a service that went away.
  goAway,
  // The answer's head passes; its body (chunked) begins with a chunk size that is no
  // hexadecimal number, and the connection is closed.
  badChunkSize,

  // Faults of a connection, whatever it carries; the next connection accepted gets one.
  // The connection is reset as soon as it is accepted.
  resetOnAccept,
  // The connection is closed (FIN) as its first bytes arrive, unanswered: a plain HTTP
  // server that reads the start of a TLS handshake.
  closeOnFirstBytes,
  // The first bytes are answered with a fatal TLS alert (handshake failure), and the
  // connection is closed: a TLS server that will not talk to this client.
  tlsAlert,
};

struct FaultRule {
  // The request it applies to: the JSON-RPC method of a POST's body ("initialize",
  // "notifications/initialized", "tools/call", ...), or the HTTP method of a request
  // without one ("DELETE"). Empty for the faults of a connection.
  std::string request;
  Fault fault;
  std::size_t answerBytes = 0;
};

// What passed through, request by request, in the order the client sent them.
struct ProxiedRequest {
  std::string request;  // named as FaultRule::request names it
  int receives = 0;     // how many reads it took to receive the whole request
  bool faulted = false;
};

class FaultProxy {
 public:
  // Throws std::system_error when it cannot listen.
  FaultProxy(int serverPort, std::vector<FaultRule> rules);
  ~FaultProxy();  // closes every connection and joins every thread
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  // Stops listening: connections already open go on, every new one is refused.
  void refuseNewConnections();
  std::vector<ProxiedRequest> requests() const;
  // Rules that no request met.
  std::size_t unusedRules() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
