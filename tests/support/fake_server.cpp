/*
 * Runs a scripted HTTP server on loopback, with one thread accepting connections and one more for
 * each connection. A connection's thread reads a request, records it and takes its handler in one
 * locked step, then runs the handler with a fresh Responder, whose complete() decides whether the
 * connection carries another request. The test's thread queues handlers and reads copies of the
 * records under the same mutex, and a condition variable wakes whoever waits for requests,
 * released hangs or shutdown. Shutdown sets the stopping flag before waking and joining the
 * threads.
 */
#include "tests/support/fake_server.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "lib/http/http.h"
#include "tests/support/request_reader.h"
#include "tests/support/socket.h"

namespace testsupport {

namespace detail {

// Shared by the test's thread, the accept thread and the connection threads. Access goes through
// the mutex, except for the final join of connectionThreads, when nothing can add to the list any
// more.
struct ServerState {
  std::mutex mutex;
  // Signalled when a request is recorded, hangs are released or the server stops.
  std::condition_variable changed;
  bool stopping = false;
  bool hangsReleased = false;
  std::deque<FakeServer::Handler> expected;
  FakeServer::Handler fallback;
  // Holds every request, including those also copied to unexpected, so indexes here follow the
  // order of arrival.
  std::vector<RecordedRequest> requests;
  std::vector<RecordedRequest> unexpected;
  int connections = 0;
  // Sockets of connections still served, so that stopping can shut them down.
  std::vector<Socket> openSockets;
  std::vector<std::thread> connectionThreads;
};

}  // namespace detail

namespace {

// RFC 9110 forbids a Content-Length on these.
bool mayCarryContentLength(int status) { return status >= 200 && status != 204 && status != 304; }

// Writes names and values as given, without checking them, and ends with the blank line that
// separates head from body.
std::string statusHead(int status, std::string_view reason, const HeaderFields& headers,
                       const HeaderFields& added) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += reason;
  head += "\r\n";
  for (const auto* list : {&headers, &added}) {
    for (const auto& field : *list) head += field.name + ": " + field.value + "\r\n";
  }
  head += "\r\n";
  return head;
}

std::string hex(std::size_t value) {
  // A 64-bit size needs at most 16 hex digits, so the conversion cannot run out of room and its
  // error code is not looked at. For example, 26 becomes "1a".
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  return std::string(digits, end);
}

}  // namespace

// ---- Responder

Responder::Responder(detail::ServerState& state, Socket socket, bool clientAskedToClose)
    : state_(state), socket_(socket), closeAfterResponse_(clientAskedToClose) {}

bool Responder::respond(int status, std::string_view reason, const HeaderFields& headers,
                        std::string_view body) {
  HeaderFields added;
  if (mayCarryContentLength(status)) {
    added.push_back({"Content-Length", std::to_string(body.size())});
  }
  if (headerIs(headers, "Connection", "close")) closeAfterResponse_ = true;
  mode_ = Mode::complete;
  return send(statusHead(status, reason, headers, added) + std::string(body));
}

bool Responder::respond(int status, const HeaderFields& headers, std::string_view body) {
  return respond(status, http::reasonPhrase(status), headers, body);
}

bool Responder::startChunked(int status, const HeaderFields& headers) {
  mode_ = Mode::chunked;
  return send(
      statusHead(status, http::reasonPhrase(status), headers, {{"Transfer-Encoding", "chunked"}}));
}

bool Responder::startCloseDelimited(int status, const HeaderFields& headers) {
  mode_ = Mode::closeDelimited;
  return send(statusHead(status, http::reasonPhrase(status), headers, {{"Connection", "close"}}));
}

// Outside a streamed response this falls to writeRaw(), which switches to raw mode. Calling it
// after respond() therefore makes complete() close the connection.
bool Responder::write(std::string_view data) {
  if (mode_ == Mode::closeDelimited) return send(data);
  if (mode_ != Mode::chunked) return writeRaw(data);
  // An empty chunk would end the body.
  if (data.empty()) return !broken_;
  // The size line counts the data alone, without the line ends: "hello" goes out as
  // "5\r\nhello\r\n".
  return send(hex(data.size()) + "\r\n" + std::string(data) + "\r\n");
}

bool Responder::finish() {
  if (mode_ == Mode::chunked) {
    // With the last chunk sent the client knows where the body ends, so the connection can be
    // kept. In the other modes finish() closes it.
    mode_ = Mode::complete;
    return send("0\r\n\r\n");
  }
  closeConnection();
  return true;
}

bool Responder::writeRaw(std::string_view bytes) {
  // A closed connection must stay marked closed; the send below then fails because
  // closeConnection() also set broken_.
  if (mode_ != Mode::closed) mode_ = Mode::raw;
  return send(bytes);
}

bool Responder::trickle(std::string_view bytes, std::chrono::milliseconds gap) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The gap falls between bytes, not before the first: three bytes take two gaps.
    if (i > 0 && !delay(gap)) return false;
    if (!writeRaw(bytes.substr(i, 1))) return false;
  }
  return true;
}

bool Responder::hang() {
  std::unique_lock lock(state_.mutex);
  state_.changed.wait(lock, [&] { return state_.stopping || state_.hangsReleased; });
  return !state_.stopping;
}

bool Responder::delay(std::chrono::milliseconds duration) {
  std::unique_lock lock(state_.mutex);
  // wait_for returns the predicate's value, so running out the full time gives false and delay()
  // returns true. Wake-ups for recorded requests or released hangs only resume the wait.
  return !state_.changed.wait_for(lock, duration, [&] { return state_.stopping; });
}

void Responder::closeConnection() {
  if (mode_ == Mode::closed) return;
  // The socket itself is closed by the connection's thread once the handler returns.
  shutdownSocket(socket_);
  mode_ = Mode::closed;
  broken_ = true;
}

bool Responder::complete() {
  switch (mode_) {
    case Mode::nothing:
      respond(500, {}, "the handler gave no answer");
      break;
    case Mode::chunked:
      finish();
      break;
    case Mode::closeDelimited:
    case Mode::raw:
      closeConnection();
      break;
    case Mode::complete:
    case Mode::closed:
      break;
  }
  // Evaluated after the switch, so a chunked body just ended, or the 500 just sent for a silent
  // handler, counts as complete and can keep the connection.
  return mode_ == Mode::complete && !broken_ && !closeAfterResponse_;
}

bool Responder::send(std::string_view bytes) {
  // Once a send has failed, nothing more is tried, so a handler may ignore earlier results and
  // still not write after a gap.
  if (broken_) return false;
  if (!sendAll(socket_, bytes)) broken_ = true;
  return !broken_;
}

// ---- FakeServer

FakeServer::FakeServer() : state_(std::make_unique<detail::ServerState>()) {
  // The socket is bound before the thread starts, because the thread reads listener_ and url()
  // needs the port as soon as the constructor returns.
  const BoundSocket bound = bindLoopback(/*listening=*/true);
  listener_ = bound.socket;
  port_ = bound.port;
  acceptThread_ = std::thread([this] { acceptConnections(); });
}

FakeServer::~FakeServer() {
  {
    // Setting the flag and shutting the sockets down under one lock leaves no gap: a connection
    // being accepted is either already in openSockets or will see stopping.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (Socket socket : state_->openSockets) shutdownSocket(socket);
  }
  state_->changed.notify_all();
  stopAccepting(listener_, port_);
  // The mutex must not be held here or during the joins below, since the threads take it before
  // they end. The listener is closed only after this join, when the accept thread no longer uses
  // it.
  acceptThread_.join();
  closeSocket(listener_);
  // No thread is added any more: the accept thread has ended.
  for (auto& thread : state_->connectionThreads) thread.join();
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

int FakeServer::port() const { return port_; }

void FakeServer::expect(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->expected.push_back(std::move(handler));
}

void FakeServer::setFallback(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

void FakeServer::releaseHangs() {
  {
    std::lock_guard lock(state_->mutex);
    state_->hangsReleased = true;
  }
  state_->changed.notify_all();
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeServer::unexpectedRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->unexpected;
}

std::size_t FakeServer::pendingExpectations() const {
  std::lock_guard lock(state_->mutex);
  return state_->expected.size();
}

int FakeServer::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool FakeServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout,
                           [&] { return state_->stopping || state_->requests.size() >= count; });
  // Counts again after the wait, so requests that arrived just as time ran out still give true.
  return state_->requests.size() >= count;
}

void FakeServer::acceptConnections() {
  for (;;) {
    const Socket socket = acceptConnection(listener_);
    if (socket == kNoSocket) return;
    std::lock_guard lock(state_->mutex);
    // This socket was not in openSockets when the destructor went through them, so it is closed
    // here instead of being served.
    if (state_->stopping) {
      closeSocket(socket);
      return;
    }
    const int number = ++state_->connections;
    state_->openSockets.push_back(socket);
    state_->connectionThreads.emplace_back(
        [this, socket, number] { serveConnection(socket, number); });
  }
}

void FakeServer::serveConnection(Socket socket, int number) {
  RequestReader reader(socket);
  while (std::optional<RecordedRequest> request = reader.next()) {
    request->connection = number;
    const bool clientAskedToClose = headerIs(request->headers, "Connection", "close");
    // The handler runs without the lock, so it can block or call the server's own methods, such as
    // waitForRequests().
    const Handler handler = takeHandler(*request);
    Responder responder(*state_, socket, clientAskedToClose);
    if (handler) {
      handler(*request, responder);
    } else {
      responder.respond(500, {}, "request nobody scripted");
    }
    if (!responder.complete()) break;
  }
  closeConnection(socket);
}

// Recording and choosing happen under one lock, so with several connections the nth recorded
// request still gets the nth queued handler. A queued handler is moved out and used once, while
// the fallback is copied because it serves again. A request is visible to the test before its
// answer is sent.
FakeServer::Handler FakeServer::takeHandler(RecordedRequest request) {
  Handler handler;
  {
    std::lock_guard lock(state_->mutex);
    state_->requests.push_back(request);
    if (!state_->expected.empty()) {
      handler = std::move(state_->expected.front());
      state_->expected.pop_front();
    } else if (state_->fallback) {
      handler = state_->fallback;
    } else {
      state_->unexpected.push_back(std::move(request));
    }
  }
  state_->changed.notify_all();
  return handler;
}

// Under the lock, so that stopping never shuts down a socket number already reused.
void FakeServer::closeConnection(Socket socket) {
  std::lock_guard lock(state_->mutex);
  std::erase(state_->openSockets, socket);
  closeSocket(socket);
}

}  // namespace testsupport
