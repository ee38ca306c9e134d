// Requests as an HTTP/1.1 server reads them off a connection, for the tests' fake
// server and the benchmarks' service: the request line, the header fields and a body
// sent with a Content-Length or in chunks, "Expect: 100-continue" answered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/socket.h"

namespace testsupport {

struct HeaderField {
  std::string name;
  std::string value;
};
using HeaderFields = std::vector<HeaderField>;

struct RecordedRequest {
  int connection = 0;  // the fake server's count: 1 for the first connection accepted, ...
  std::string method;
  std::string target;    // as sent on the request line, such as "/mcp"
  HeaderFields headers;  // in the order received, names as sent
  std::string body;      // decoded when it came chunked

  // The value of the first field named `name` (compared without regard to case), or
  // nullopt when there is none.
  std::optional<std::string> header(std::string_view name) const;
};

// The value of the first field named `name` (compared without regard to case), or null.
const std::string* findHeader(const HeaderFields& headers, std::string_view name);
// Whether the field `name` is there with `value`, both compared without regard to case.
bool headerIs(const HeaderFields& headers, std::string_view name, std::string_view value);

// Reads requests off one connection, keeping bytes that arrived early for the next one.
class RequestReader {
 public:
  explicit RequestReader(Socket socket) : socket_(socket) {}

  // The next complete request; nullopt when the connection ends or breaks first.
  std::optional<RecordedRequest> next();

 private:
  static bool parseRequestLine(std::string_view line, RecordedRequest& request);
  bool readHeaders(HeaderFields& headers);
  bool readBody(RecordedRequest& request);
  bool readChunkedBody(std::string& body);
  bool skipTrailers();
  // One line without its line ending.
  std::optional<std::string> readLine();
  std::optional<std::string> readExactly(std::size_t size);
  bool receiveMore();

  Socket socket_;
  std::string buffer_;
};

}  // namespace testsupport
