// A local MCP service for the benchmarks.
//
//   mcp_server [--text-mib N | --structured-mib N] [--event-stream]
//
// It prints its origin ("http://127.0.0.1:PORT") on a line of standard output and serves
// until it is killed. POST /mcp answers initialize with a new session id, notifications
// with 202 and tools/call with one text item: a short text, or N MiB of plain-text
// report lines with --text-mib; with --structured-mib, the result is N MiB of
// bench/report_document.h's document, a report as structured content. With --event-stream,
// initialize and tools/call are answered as a chunked text/event-stream instead of application/json
// with a Content-Length. DELETE /mcp ends the session with 200. Connections are kept alive.
//
// Requests after initialize must carry a live session id and the protocol version, so a
// client that skips part of the exchange (the curl baseline of run.sh included) fails
// instead of being timed doing less work.
//
// The tests' network layer rather than their fake server: the fake copies each answer
// body twice into fresh memory, which cost seconds per 64 MiB answer on the benchmark
// machine and would have been timed as the client's. Here the payload is built once and
// every answer sends it from that one buffer with a gathered send (sendAllParts).
#include <charconv>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/report_document.h"
#include "lib/http/http.h"
#include "tests/support/request_reader.h"
#include "tests/support/socket.h"

namespace {

using testsupport::closeSocket;
using testsupport::headerIs;
using testsupport::RecordedRequest;
using testsupport::RequestReader;
using testsupport::sendAll;
using testsupport::sendAllParts;
using testsupport::Socket;

constexpr std::string_view kEndpoint = "/mcp";
constexpr std::string_view kProtocolVersion = "2025-11-25";
constexpr std::size_t kMiB = 1024 * 1024;
// Chunks of a streamed answer, about what a service flushes at a time.
constexpr std::size_t kStreamPiece = 64 * 1024;

struct Options {
  std::size_t textBytes = 0;  // 0: the short default text
  std::size_t structuredBytes = 0;
  bool eventStream = false;
};

std::optional<std::size_t> parseMiB(std::string_view value) {
  std::size_t mib = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mib);
  if (error != std::errc() || end != value.data() + value.size() || mib == 0) return {};
  return mib;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--event-stream") {
      options.eventStream = true;
    } else if (arg == "--text-mib" && i + 1 < argc) {
      const auto mib = parseMiB(argv[++i]);
      if (!mib) return std::nullopt;
      options.textBytes = *mib * kMiB;
    } else if (arg == "--structured-mib" && i + 1 < argc) {
      const auto mib = parseMiB(argv[++i]);
      if (!mib) return std::nullopt;
      options.structuredBytes = *mib * kMiB;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// One 64-byte line of a text report; an em dash, quotes and the line feed make the
// client's JSON reader decode escapes and multi-byte UTF-8 as real results require.
std::string reportLine(std::size_t number) {
  std::string line = "line " + std::to_string(number);
  line += " \u2014 \"views\" 1234 \"revenue\" 5.67 EUR, plain report text";
  line.resize(63, '.');
  line += '\n';
  return line;
}

std::string reportText(std::size_t bytes) {
  if (bytes == 0) return "bench ok";
  std::string text;
  text.reserve(bytes);
  for (std::size_t number = 0; text.size() < bytes; ++number) text += reportLine(number);
  text.resize(bytes);
  return text;
}

// The text as the inside of a JSON string; the report only holds these three specials.
std::string jsonEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The raw value of the first member `name` of a compact JSON-RPC body: a number, or a
// string without its quotes. The top-level "id" and "method" come before "params" in
// the bodies that the benchmarked clients send, so a plain search finds them.
std::string memberValue(std::string_view body, std::string_view name) {
  std::string key = "\"";  // appended, not "\"" + name: GCC 12 warns falsely on that
  key += name;
  key += "\":";
  const auto at = body.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = body.substr(at + key.size());
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find_first_of(",}")));
}

std::string statusHead(int status, std::string_view fields) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += http::reasonPhrase(status);
  head += "\r\n";
  head += fields;
  head += "\r\n";
  return head;
}

bool respondEmpty(Socket socket, int status) {
  return sendAll(socket, statusHead(status, "Content-Length: 0\r\n"));
}

std::string hex(std::size_t value) {
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  return std::string(digits, end);
}

class BenchService {
 public:
  explicit BenchService(const Options& options) : eventStream_(options.eventStream) {
    if (options.structuredBytes > 0) {
      result_ = bench::DocumentGenerator().generate(options.structuredBytes, false);
    } else {
      resultHead_ = R"({"content":[{"type":"text","text":")";
      result_ = jsonEscaped(reportText(options.textBytes));
      resultTail_ = R"("}]})";
    }
  }

  // False when the connection broke and must be closed.
  bool handle(Socket socket, const RecordedRequest& request) {
    if (request.target != kEndpoint) return respondEmpty(socket, 404);
    if (request.method == "DELETE") return respondEmpty(socket, endSession(request) ? 200 : 404);
    if (request.method != "POST") return respondEmpty(socket, 405);
    return handlePost(socket, request);
  }

 private:
  bool handlePost(Socket socket, const RecordedRequest& request) {
    if (!acceptsBoth(request) || request.header("Content-Type") != "application/json") {
      return respondEmpty(socket, 400);
    }
    const std::string method = memberValue(request.body, "method");
    if (method == "initialize") return initialize(socket, memberValue(request.body, "id"));
    if (!inLiveSession(request)) return respondEmpty(socket, 404);
    if (request.header("Mcp-Protocol-Version") != kProtocolVersion)
      return respondEmpty(socket, 400);
    if (method.starts_with("notifications/")) return respondEmpty(socket, 202);
    if (method != "tools/call") return respondEmpty(socket, 400);
    return answer(socket, memberValue(request.body, "id"), "", resultHead_, result_, resultTail_);
  }

  static bool acceptsBoth(const RecordedRequest& request) {
    const std::string accept = request.header("Accept").value_or("");
    return accept.find("application/json") != std::string::npos &&
           accept.find("text/event-stream") != std::string::npos;
  }

  bool initialize(Socket socket, const std::string& id) {
    std::string session;
    {
      std::lock_guard lock(mutex_);
      session = "bench-" + std::to_string(++sessionCount_);
      sessions_.insert(session);
    }
    return answer(socket, id, "Mcp-Session-Id: " + session + "\r\n",
                  R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{}},)"
                  R"("serverInfo":{"name":"bench","version":"1"}})",
                  {}, {});
  }

  bool inLiveSession(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    return sessions_.contains(request.header("Mcp-Session-Id").value_or(""));
  }

  bool endSession(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    return sessions_.erase(request.header("Mcp-Session-Id").value_or("")) == 1;
  }

  // The answer whose JSON-RPC result is head + payload + tail, in the configured form.
  bool answer(Socket socket, const std::string& id, const std::string& fields,
              std::string_view head, std::string_view payload, std::string_view tail) const {
    const std::string open = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + std::string(head);
    const std::string close = std::string(tail) + "}";
    if (eventStream_)
      return stream(socket, fields, "event: message\ndata: " + open, payload, close + "\n\n");
    const std::size_t length = open.size() + payload.size() + close.size();
    const std::string status =
        statusHead(200, fields + "Content-Type: application/json\r\nContent-Length: " +
                            std::to_string(length) + "\r\n");
    return sendAllParts(socket, {status, open, payload, close});
  }

  // A chunked event stream: the opening and the closing text each as a chunk of their
  // own, the payload in pieces between them.
  static bool stream(Socket socket, const std::string& fields, const std::string& open,
                     std::string_view payload, const std::string& close) {
    const std::string status =
        statusHead(200, fields +
                            "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                            "Transfer-Encoding: chunked\r\n");
    std::vector<std::string_view> pieces{open};
    for (std::size_t at = 0; at < payload.size(); at += kStreamPiece) {
      pieces.push_back(payload.substr(at, kStreamPiece));
    }
    pieces.push_back(close);
    std::vector<std::string> sizes;
    sizes.reserve(pieces.size());
    std::vector<std::string_view> parts{status};
    for (const auto piece : pieces) {
      sizes.push_back(hex(piece.size()) + "\r\n");
      parts.insert(parts.end(), {sizes.back(), piece, "\r\n"});
    }
    parts.push_back("0\r\n\r\n");
    return sendAllParts(socket, std::move(parts));
  }

  const bool eventStream_;
  // The tools/call result is the three joined; the large middle part is sent as it is.
  std::string resultHead_;
  std::string result_;
  std::string resultTail_;
  std::mutex mutex_;
  std::set<std::string> sessions_;
  long sessionCount_ = 0;
};

void serve(BenchService& service, Socket socket) {
  RequestReader reader(socket);
  while (const auto request = reader.next()) {
    if (!service.handle(socket, *request) || headerIs(request->headers, "Connection", "close")) {
      break;
    }
  }
  closeSocket(socket);
}

// The listening socket, its origin printed for run.sh; nothing when it cannot listen.
std::optional<testsupport::BoundSocket> listenOnLoopback() {
  try {
    const testsupport::BoundSocket listener = testsupport::bindLoopback(true);
    std::cout << "http://127.0.0.1:" << listener.port << std::endl;
    return listener;
  } catch (const std::system_error& error) {
    std::cerr << "mcp_server: " << error.what() << "\n";
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << "usage: mcp_server [--text-mib N | --structured-mib N] [--event-stream]\n";
    return 2;
  }
  BenchService service(*options);
  const std::optional<testsupport::BoundSocket> listener = listenOnLoopback();
  if (!listener) return 1;
  for (;;) {
    // Connections come with Nagle's delay off: answers leave when they are written.
    const Socket socket = testsupport::acceptConnection(listener->socket);
    if (socket == testsupport::kNoSocket) continue;  // nothing to do but wait for the next
    std::thread(serve, std::ref(service), socket).detach();
  }
}
