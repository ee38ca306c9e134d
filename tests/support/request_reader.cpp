/*
 * Cuts HTTP/1.1 requests out of a byte stream that may split or join them at any point. Received
 * bytes gather in buffer_, and lines and bodies are taken off its front, so whatever lies past one
 * request is still there for the following call of next(). The reading order is fixed: request
 * line, headers, an interim answer if the client asks for one, then the body, whose length is
 * known only from the headers. A failed step gives nullopt, and what was already taken from the
 * buffer is not put back.
 */
#include "tests/support/request_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <system_error>
#include <utility>

namespace testsupport {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The lambda takes unsigned char because std::tolower is undefined for most negative values,
  // which a plain char can hold for bytes above 0x7F.
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks alone has to leave here, because substr() throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// The pointer refers into `headers`, so it is good only until that vector changes or goes away.
const std::string* findHeader(const HeaderFields& headers, std::string_view name) {
  for (const auto& field : headers) {
    if (equalsIgnoringCase(field.name, name)) return &field.value;
  }
  return nullptr;
}

bool headerIs(const HeaderFields& headers, std::string_view name, std::string_view value) {
  const std::string* found = findHeader(headers, name);
  return found != nullptr && equalsIgnoringCase(*found, value);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string* value = findHeader(headers, name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<RecordedRequest> RequestReader::next() {
  std::optional<std::string> line = readLine();
  while (line && line->empty()) line = readLine();  // tolerated before a request line
  if (!line) return std::nullopt;
  RecordedRequest request;
  if (!parseRequestLine(*line, request) || !readHeaders(request.headers)) return std::nullopt;
  // Such a client may hold the body back until it sees the interim answer, so this must go out
  // before readBody() waits for bytes.
  if (headerIs(request.headers, "Expect", "100-continue") &&
      !sendAll(socket_, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return std::nullopt;
  }
  if (!readBody(request)) return std::nullopt;
  return request;
}

bool RequestReader::parseRequestLine(std::string_view line, RecordedRequest& request) {
  const auto firstSpace = line.find(' ');
  // If there is no first space, npos + 1 wraps to 0 and the search simply runs again from the
  // start; the check below then rejects the line.
  const auto secondSpace = line.find(' ', firstSpace + 1);
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
    return false;
  }
  // In "POST /mcp HTTP/1.1" the spaces are at 4 and 9, which gives "POST" and the 9 - 4 - 1 = 4
  // characters "/mcp". The version is not kept.
  request.method = line.substr(0, firstSpace);
  request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  return true;
}

bool RequestReader::readHeaders(HeaderFields& headers) {
  for (;;) {
    std::optional<std::string> line = readLine();
    if (!line) return false;
    if (line->empty()) return true;
    const std::string_view text = *line;
    // The first colon separates, so the field "X: a:b" has the value "a:b".
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    headers.push_back(
        {std::string(text.substr(0, colon)), std::string(trimBlanks(text.substr(colon + 1)))});
  }
}

bool RequestReader::readBody(RecordedRequest& request) {
  if (const std::string* coding = findHeader(request.headers, "Transfer-Encoding")) {
    if (coding->find("chunked") != std::string::npos) return readChunkedBody(request.body);
  }
  const std::string* length = findHeader(request.headers, "Content-Length");
  // With neither header there is no body to wait for, and the request is complete with an empty
  // one.
  if (length == nullptr) return true;
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), size);
  // The number must fill the whole value: "12" passes, while "12, 12" stops at the comma and
  // fails, as do an empty value and one too large for size_t.
  if (error != std::errc() || end != length->data() + length->size()) return false;
  std::optional<std::string> body = readExactly(size);
  if (!body) return false;
  request.body = std::move(*body);
  return true;
}

bool RequestReader::readChunkedBody(std::string& body) {
  for (;;) {
    std::optional<std::string> sizeLine = readLine();
    if (!sizeLine) return false;
    std::size_t size = 0;
    const char* begin = sizeLine->data();
    // Sizes are hexadecimal and parsing stops at the first other character, so "1A;x=y" gives 26
    // and the extension is ignored.
    if (std::from_chars(begin, begin + sizeLine->size(), size, 16).ec != std::errc()) {
      return false;
    }
    // The trailers must be consumed too, or the next request would start in the middle of them.
    if (size == 0) return skipTrailers();
    std::optional<std::string> chunk = readExactly(size + 2);  // the data and its CRLF
    if (!chunk) return false;
    body.append(*chunk, 0, size);
  }
}

bool RequestReader::skipTrailers() {
  for (;;) {
    std::optional<std::string> line = readLine();
    if (!line) return false;
    if (line->empty()) return true;
  }
}

std::optional<std::string> RequestReader::readLine() {
  std::size_t end;
  while ((end = buffer_.find('\n')) == std::string::npos) {
    if (!receiveMore()) return std::nullopt;
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  // Lines may end in "\r\n" or a bare "\n"; either way a blank line comes out empty, which is what
  // ends headers and trailers.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> RequestReader::readExactly(std::size_t size) {
  // A size of 0 returns at once without touching the socket.
  while (buffer_.size() < size) {
    if (!receiveMore()) return std::nullopt;
  }
  std::string bytes = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return bytes;
}

bool RequestReader::receiveMore() {
  char chunk[16384];
  const std::ptrdiff_t received = receiveSome(socket_, chunk, sizeof chunk);
  // Must come before the cast below, which would turn a negative result into a huge length.
  if (received <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(received));
  return true;
}

}  // namespace testsupport
