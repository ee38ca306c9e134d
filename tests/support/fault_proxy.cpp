#include "tests/support/fault_proxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "tests/support/receiver.h"
#include "tests/support/socket.h"

namespace testsupport {

namespace {
// Carries one client connection and its connection to the server until either ends.
void serve(FaultProxy::State& state, Socket client);
}  // namespace

struct FaultProxy::State {
  int serverPort = 0;
  Socket listener = kNoSocket;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<FaultRule> rules;  // the rules not yet used
  std::vector<ProxiedRequest> requests;
  std::vector<Socket> openSockets;
  std::vector<std::thread> threads;
  std::thread acceptThread;
  bool stopping = false;
  bool refusing = false;        // gone away: new connections are refused
  bool listenerClosed = false;  // by the accept thread, once refusing
  std::condition_variable changed;

  // The first unused rule for `request`, taken out of the list.
  std::optional<FaultRule> takeRule(const std::string& request) {
    return takeFirst([&](const FaultRule& rule) {
      return !isConnectionFault(rule.fault) && rule.request == request;
    });
  }

  // The first unused rule for a connection just accepted, taken out of the list.
  std::optional<FaultRule> takeConnectionRule() {
    return takeFirst([](const FaultRule& rule) { return isConnectionFault(rule.fault); });
  }

  static bool isConnectionFault(Fault fault) {
    return fault == Fault::resetOnAccept || fault == Fault::closeOnFirstBytes ||
           fault == Fault::tlsAlert;
  }

  template <typename Predicate>
  std::optional<FaultRule> takeFirst(Predicate matches) {
    std::lock_guard lock(mutex);
    const auto it = std::find_if(rules.begin(), rules.end(), matches);
    if (it == rules.end()) return std::nullopt;
    FaultRule rule = *it;
    rules.erase(it);
    return rule;
  }

  // False when the proxy is stopping; the socket is then closed.
  bool track(Socket socket) {
    std::lock_guard lock(mutex);
    if (stopping || refusing) {
      closeSocket(socket);
      return false;
    }
    openSockets.push_back(socket);
    return true;
  }

  // Closes the listener, so that every later connection is refused, and returns once it
  // is closed. (Winsock wakes the accept thread only with a connection of its own.)
  void goAway() {
    {
      std::lock_guard lock(mutex);
      refusing = true;
    }
    stopAccepting(listener, port);
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return listenerClosed; });
  }

  void acceptConnections(const std::shared_ptr<State>& self) {
    for (;;) {
      const Socket client = acceptConnection(listener);
      if (client == kNoSocket || !track(client)) break;
      std::lock_guard lock(mutex);
      threads.emplace_back([self, client] { serve(*self, client); });
    }
    std::lock_guard lock(mutex);
    if (!refusing) return;
    closeSocket(listener);
    listenerClosed = true;
    changed.notify_all();
  }

  // Takes a socket off the list before it is closed, so that the destructor never shuts
  // down a descriptor that has been reused meanwhile.
  void untrack(Socket socket) {
    std::lock_guard lock(mutex);
    std::erase(openSockets, socket);
  }
};

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The value of header `name` in a head, or nullopt.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

std::size_t contentLength(std::string_view head) {
  std::size_t length = 0;
  if (auto value = headerValue(head, "Content-Length")) {
    std::from_chars(value->data(), value->data() + value->size(), length);
  }
  return length;
}

// How FaultRule names a request: the JSON-RPC method of its body, else its HTTP method.
std::string requestName(std::string_view head, std::string_view body) {
  constexpr std::string_view kMethod = R"("method":")";
  if (const std::size_t at = body.find(kMethod); at != std::string_view::npos) {
    const std::size_t start = at + kMethod.size();
    return std::string(body.substr(start, body.find('"', start) - start));
  }
  return std::string(head.substr(0, head.find(' ')));
}

// Hands the answer to the client, and breaks off where the fault says.
class AnswerPassage {
 public:
  AnswerPassage(Socket client, std::optional<FaultRule> fault)
      : client_(client), fault_(std::move(fault)) {}

  // False once the answer has been broken off (or the client went away).
  bool pass(std::string_view bytes) {
    if (broken_) return false;
    if (breaksAnswer()) {
      const std::size_t room = fault_->answerBytes - passed_;
      if (bytes.size() >= room) {
        sendAll(client_, bytes.substr(0, room));
        breakOff();
        return false;
      }
    }
    passed_ += bytes.size();
    if (!sendAll(client_, bytes)) broken_ = true;
    return !broken_;
  }

  // The head as the client gets it: marked as the last answer on the connection when the
  // proxy goes away after it.
  std::string headToPass(std::string head) const {
    if (fault_ && fault_->fault == Fault::goAway) {
      head.insert(head.size() - 2, "Connection: close\r\n");
    }
    return head;
  }

  // The size line of the next chunk of a chunked body, or in its place one that is no
  // hexadecimal number, after which the answer is broken off.
  bool passChunkSize(std::string_view line) {
    if (!fault_ || fault_->fault != Fault::badChunkSize) return pass(line);
    sendAll(client_, "zz\r\n");
    breakOff();
    return false;
  }

  bool broken() const { return broken_; }
  bool resetClient() const { return broken_ && resetClient_; }

 private:
  bool breaksAnswer() const {
    return fault_ && (fault_->fault == Fault::resetAwaitingAnswer ||
                      fault_->fault == Fault::resetInAnswer || fault_->fault == Fault::cutAnswer);
  }

  void breakOff() {
    broken_ = true;
    if (fault_->fault == Fault::cutAnswer || fault_->fault == Fault::badChunkSize) {
      shutdownSocket(client_);
    } else {
      resetClient_ = true;
    }
  }

  Socket client_;
  std::optional<FaultRule> fault_;
  std::size_t passed_ = 0;
  bool broken_ = false;
  bool resetClient_ = false;
};

// Passes one answer from the server to the client, framed as HTTP/1.1 frames it. False
// when the connection cannot carry another request.
bool passAnswer(Receiver& server, AnswerPassage& passage) {
  auto head = server.until("\r\n\r\n");
  if (!head) return false;
  if (!passage.pass(passage.headToPass(*head))) return false;
  const int status = std::atoi(head->substr(head->find(' ') + 1, 3).c_str());
  if (status < 200) return passAnswer(server, passage);  // an interim answer; the real one follows
  const bool closes = headerValue(*head, "Connection").value_or("") == "close";
  if (status == 204 || status == 304) return !closes;
  if (headerValue(*head, "Transfer-Encoding").value_or("") == "chunked") {
    for (;;) {
      auto sizeLine = server.until("\r\n");
      if (!sizeLine || !passage.passChunkSize(*sizeLine)) return false;
      std::size_t size = 0;
      std::from_chars(sizeLine->data(), sizeLine->data() + sizeLine->size(), size, 16);
      auto chunk = server.exactly(size + 2);  // with its CRLF
      if (!chunk || !passage.pass(*chunk)) return false;
      if (size == 0) return !closes;
    }
  }
  if (headerValue(*head, "Content-Length") || !closes) {
    std::size_t left = contentLength(*head);
    while (left > 0) {
      const std::string bytes = server.some();
      if (bytes.empty() || !passage.pass(bytes)) return false;
      left -= std::min(left, bytes.size());
    }
    return !closes;
  }
  for (std::string bytes = server.some(); !bytes.empty(); bytes = server.some()) {
    if (!passage.pass(bytes)) return false;
  }
  return false;
}

// The bytes of a fatal TLS alert record, "handshake failure" (40), as TLS 1.2 and 1.3
// servers send it to a client they will not talk to.
constexpr std::string_view kHandshakeFailureAlert{"\x15\x03\x03\x00\x02\x02\x28", 7};

// Breaks a connection just accepted as `fault` says, and closes it.
void breakConnection(FaultProxy::State& state, Socket client, Fault fault) {
  if (fault != Fault::resetOnAccept) {
    Receiver fromClient(client);
    if (fromClient.receiveMore() && fault == Fault::tlsAlert) {
      sendAll(client, kHandshakeFailureAlert);
    }
  }
  state.untrack(client);
  if (fault == Fault::resetOnAccept) {
    resetAndClose(client);
  } else {
    shutdownSocket(client);
    closeSocket(client);
  }
}

void serve(FaultProxy::State& state, Socket client) {
  if (auto fault = state.takeConnectionRule()) {
    breakConnection(state, client, fault->fault);
    return;
  }
  const Socket server = connectLoopback(state.serverPort);
  if (server == kNoSocket || !state.track(server)) {
    state.untrack(client);
    closeSocket(client);
    return;
  }
  Receiver fromClient(client);
  Receiver fromServer(server);
  bool resetClient = false;
  bool closeAtNextRequest = false;
  for (;;) {
    fromClient.restartCount();
    auto head = fromClient.until("\r\n\r\n");
    if (!head) break;
    auto body = fromClient.exactly(contentLength(*head));
    if (!body) break;
    const std::string name = requestName(*head, *body);
    std::optional<FaultRule> fault = closeAtNextRequest ? std::nullopt : state.takeRule(name);
    {
      std::lock_guard lock(state.mutex);
      state.requests.push_back({name, fromClient.reads(), fault.has_value() || closeAtNextRequest});
    }
    if (closeAtNextRequest) break;
    if (fault && fault->fault == Fault::resetBeforeRequest) {
      resetClient = true;
      break;
    }
    // Refused from now on; the answer tells the client that this connection ends with it.
    if (fault && fault->fault == Fault::goAway) state.goAway();
    if (!sendAll(server, *head + *body)) break;
    AnswerPassage passage(client, fault);
    const bool reusable = passAnswer(fromServer, passage);
    if (passage.broken()) {
      resetClient = passage.resetClient();
      break;
    }
    if (!reusable || (fault && fault->fault == Fault::closeRightAfterAnswer)) break;
    closeAtNextRequest = fault && fault->fault == Fault::closeAfterAnswer;
  }
  state.untrack(client);
  state.untrack(server);
  if (resetClient) {
    resetAndClose(client);
  } else {
    shutdownSocket(client);
    closeSocket(client);
  }
  shutdownSocket(server);
  closeSocket(server);
}

}  // namespace

FaultProxy::FaultProxy(int serverPort, std::vector<FaultRule> rules)
    : state_(std::make_shared<State>()) {
  state_->serverPort = serverPort;
  state_->rules = std::move(rules);
  const BoundSocket bound = bindLoopback(/*listening=*/true);
  state_->listener = bound.socket;
  state_->port = bound.port;
  state_->acceptThread = std::thread([state = state_] { state->acceptConnections(state); });
}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (const Socket socket : state_->openSockets) shutdownSocket(socket);
  }
  bool listening = false;
  {
    std::lock_guard lock(state_->mutex);
    listening = !state_->refusing;
  }
  if (listening) stopAccepting(state_->listener, state_->port);
  state_->acceptThread.join();
  if (listening) closeSocket(state_->listener);
  for (auto& thread : state_->threads) thread.join();
}

void FaultProxy::refuseNewConnections() { state_->goAway(); }

std::string FaultProxy::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<ProxiedRequest> FaultProxy::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FaultProxy::unusedRules() const {
  std::lock_guard lock(state_->mutex);
  return state_->rules.size();
}

}  // namespace testsupport
