// A scriptable HTTP/1.1 server on 127.0.0.1 for tests: it records every request and
// answers as the test scripts it, including broken, slow, streamed and missing answers.
//
// The server listens on an ephemeral port from its constructor on and serves each
// connection on a thread of its own, with keep-alive: a connection carries requests
// until the client closes it, the client sends "Connection: close", or a handler closes
// it. Request bodies are read by Content-Length or chunked transfer coding, and
// "Expect: 100-continue" is honoured. The destructor shuts every connection down,
// releases handlers that hang or delay, and joins all threads.
//
// Each request goes to the first handler of the queue filled by expect(), or, when that
// queue is empty, to the handler given to setFallback(). A request that finds neither
// is answered with 500 and recorded as unexpected, so that a test can assert that no
// request came that nobody scripted:
//
//   testsupport::FakeServer server;
//   server.expect([](const testsupport::RecordedRequest&, testsupport::Responder& r) {
//     r.respond(200, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s1"}},
//               R"({"jsonrpc":"2.0","id":1,"result":{}})");
//   });
//   server.expect([](auto&, auto& r) { r.respond(202); });
//   ... run the client against server.url() + "/mcp" ...
//   EXPECT_TRUE(server.unexpectedRequests().empty());
//   auto requests = server.requests();
//   EXPECT_EQ(requests[1].connection, requests[0].connection);  // one TCP connection
//   EXPECT_EQ(requests[1].header("mcp-session-id"), "s1");
//
// A handler runs on its connection's thread, so it may take its time: an event stream
// that asks the client something and waits for the answer, which the client POSTs on
// another connection (and which takes the next handler of the queue):
//
//   server.expect([&](auto&, auto& r) {
//     r.startChunked(200, {{"Content-Type", "text/event-stream"}});
//     r.write("data: {\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n\n");
//     server.waitForRequests(4, std::chrono::seconds(5));  // the client's answer
//     r.write("data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{...}}\n\n");
//   });  // returning ends the chunked body
//   server.expect([](auto&, auto& r) { r.respond(202); });  // takes the answer POST
//
// Other answers:
//   r.hang();                                  // no answer until the server is destroyed
//   r.closeConnection();                       // close at once, answering nothing
//   r.writeRaw("HTTP/1.1 200 OK\r\nbroken\r\n\r\n");    // bytes as they are, then close
//   r.trickle(wholeResponse, std::chrono::milliseconds(5));  // one byte at a time
//   r.startCloseDelimited(200, {...}); r.write(...);  // body ends when the connection closes
//   r.closeAfterResponse(); r.respond(200, {}, "x");  // close without saying so
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/request_reader.h"
#include "tests/support/socket.h"

namespace testsupport {

namespace detail {
struct ServerState;
}

// The way a handler answers one request. Every writing method returns false once the
// connection is broken (the client went away, or the server is being destroyed); the
// handler may then simply return.
//
// When the handler returns, an unfinished chunked body is ended, a close-delimited body
// or raw bytes are ended by closing the connection, and a request that got no answer
// at all is answered with 500.
class Responder {
 public:
  Responder(detail::ServerState& state, Socket socket, bool clientAskedToClose);
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // A complete response; Content-Length is added (except for 1xx, 204 and 304). A
  // "Connection: close" among `headers` also closes the connection afterwards. The
  // overload without `reason` uses the standard reason phrase of `status`.
  bool respond(int status, std::string_view reason, const HeaderFields& headers,
               std::string_view body);
  bool respond(int status, const HeaderFields& headers = {}, std::string_view body = {});

  // Sends the head of a response whose body follows in write() calls, each sent at once.
  // Chunked: each write() is one chunk, finish() sends the last chunk.
  bool startChunked(int status, const HeaderFields& headers);
  // Close-delimited: "Connection: close" is added, write() sends bytes as they are, and
  // finish() closes the connection.
  bool startCloseDelimited(int status, const HeaderFields& headers);
  // Without a streamed response started, the same as writeRaw().
  bool write(std::string_view data);
  bool finish();

  // Bytes as they are, for malformed answers. The connection is closed when the
  // handler returns.
  bool writeRaw(std::string_view bytes);
  // Like writeRaw, one byte per send with `gap` between them.
  bool trickle(std::string_view bytes, std::chrono::milliseconds gap);

  // Blocks until the server is destroyed (false) or FakeServer::releaseHangs() (true).
  bool hang();
  // Sleeps for `duration`; false, and at once, when the server is being destroyed.
  bool delay(std::chrono::milliseconds duration);

  // Closes the connection now; nothing more is sent on it.
  void closeConnection();
  // Keeps the answer as it is but closes the connection after it, without telling the
  // client in a header.
  void closeAfterResponse() { closeAfterResponse_ = true; }

  // For the server, after the handler returned: completes the answer as described
  // above and tells whether the connection may carry another request.
  bool complete();

 private:
  enum class Mode { nothing, complete, chunked, closeDelimited, raw, closed };

  bool send(std::string_view bytes);

  detail::ServerState& state_;
  Socket socket_;
  Mode mode_ = Mode::nothing;
  bool broken_ = false;
  bool closeAfterResponse_;
};

class FakeServer {
 public:
  using Handler = std::function<void(const RecordedRequest&, Responder&)>;

  // Listens on 127.0.0.1 at an ephemeral port. Throws std::system_error when it cannot.
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string url() const;
  int port() const;

  // Appends a handler for one request; requests take them in order of arrival.
  void expect(Handler handler);
  // The handler for every request that finds the queue empty.
  void setFallback(Handler handler);
  // Lets every handler blocked in Responder::hang() go on; later hangs return at once.
  void releaseHangs();

  std::vector<RecordedRequest> requests() const;
  // Requests that found neither a queued handler nor a fallback (answered with 500).
  std::vector<RecordedRequest> unexpectedRequests() const;
  // Handlers given to expect() that no request has taken yet.
  std::size_t pendingExpectations() const;
  int connectionCount() const;
  // True once at least `count` requests have been read in full; false when `timeout`
  // passes first or the server is being destroyed.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void acceptConnections();
  void serveConnection(Socket socket, int number);
  Handler takeHandler(RecordedRequest request);
  void closeConnection(Socket socket);

  std::unique_ptr<detail::ServerState> state_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::thread acceptThread_;
};

}  // namespace testsupport
