#include "lib/http/http.h"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/base/text.h"
#include "lib/http/ascii.h"
#include "lib/http/request_check.h"
#include "lib/http/url.h"

namespace http {

// --- Headers ----------------------------------------------------------------------

const std::string* Headers::get(std::string_view name) const {
  for (const auto& field : fields_) {
    if (detail::equalsIgnoringAsciiCase(field.name, name)) return &field.value;
  }
  return nullptr;
}

void Headers::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) {
    return detail::equalsIgnoringAsciiCase(field.name, name);
  });
}

// --- Redirects ----------------------------------------------------------------------

namespace {

constexpr int kMaxRedirects = 10;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 301 and 302 are turned into GET like 303 because browsers always did, and servers
// came to rely on it; 307 and 308 exist to say "same method, same body".
bool redirectDropsBody(int status) { return status == 301 || status == 302 || status == 303; }

bool sameOrigin(std::string_view a, std::string_view b) {
  const auto first = originOf(a);
  return first && first == originOf(b);
}

// The request of the next hop: same headers and deadline, at `location` resolved
// against the current URL.
base::Result<Request> redirectedRequest(const Request& current, int status,
                                        std::string_view location) {
  auto url = detail::resolveReference(current.url, location);
  if (!url) return std::unexpected(base::wrap("follow redirect", url.error()));
  Request next = current;
  next.url = std::move(*url);
  if (redirectDropsBody(status)) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.body.clear();
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  }
  // A credential the caller set for one origin must not travel to another.
  if (!sameOrigin(current.url, next.url)) {
    for (const char* name : {"Authorization", "Cookie", "Cookie2"}) next.headers.remove(name);
    for (const std::string& name : current.originBoundHeaders) next.headers.remove(name);
  }
  return next;
}

// The hop would ask another URL with GET for an answer that only the request itself
// can get (an MCP POST answered there would wait for ever on the session's stream).
base::Error methodChangeRefused(const Request& request, int status, std::string_view target) {
  std::string answer = std::to_string(status);
  if (const std::string_view phrase = reasonPhrase(status); !phrase.empty()) {
    answer += " " + std::string(phrase);
  }
  return base::Error("redirected by " + answer + " to " + base::quote(target) +
                     ", which would turn the " + request.method + " into a GET (not followed)");
}

// The failure of a hop after a redirect. The request had left by then (its first copy
// was answered with the redirect), so the failure may not say that nothing of it did.
base::Error afterRedirect(base::Error error) {
  if (!error.is(base::ErrorKind::notSent)) return error;
  const base::ErrorKind kind = error.is(base::ErrorKind::deadline) ? base::ErrorKind::deadline
                               : error.is(base::ErrorKind::interrupted)
                                   ? base::ErrorKind::interrupted
                                   : base::ErrorKind::noAnswer;
  return base::Error(error.message(), kind);
}

}  // namespace

base::Result<Response> Client::send(Request request) {
  for (int followed = 0;; ++followed) {
    auto response = transport_.roundTrip(request);
    if (!response && followed > 0)
      return std::unexpected(afterRedirect(std::move(response.error())));
    if (!response || !isRedirect(response->status)) return response;
    const std::string* location = response->headers.get("Location");
    if (location == nullptr) return response;
    response->body->close();
    if (followed == kMaxRedirects) {
      return std::unexpected(
          base::Error("stopped after " + std::to_string(kMaxRedirects) + " redirects"));
    }
    auto next = redirectedRequest(request, response->status, *location);
    if (!next) return std::unexpected(next.error());
    if (request.keepMethod && next->method != request.method) {
      return std::unexpected(methodChangeRefused(request, response->status, next->url));
    }
    request = std::move(*next);
  }
}

// --- Reason phrases and origins -------------------------------------------------------

namespace {

struct StatusPhrase {
  int status;
  std::string_view phrase;
};

// The IANA HTTP Status Code Registry: RFC 9110 names, RFC 6585 for 428, 429, 431 and
// 511, and the WebDAV and other registered codes. Unused and temporary entries have no
// phrase. Sorted by status.
constexpr auto kPhrases = std::to_array<StatusPhrase>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

}  // namespace

std::string mediaType(const Headers& headers) {
  const std::string* value = headers.get("Content-Type");
  if (value == nullptr) return "";
  std::string_view type = *value;
  type = base::trimSpace(type.substr(0, type.find(';')));
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos || !detail::isToken(type.substr(0, slash)) ||
      !detail::isToken(type.substr(slash + 1))) {
    return "";
  }
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(), detail::lowerAscii);
  return lower;
}

std::string_view reasonPhrase(int status) {
  const auto it =
      std::lower_bound(kPhrases.begin(), kPhrases.end(), status,
                       [](const StatusPhrase& entry, int wanted) { return entry.status < wanted; });
  return it != kPhrases.end() && it->status == status ? it->phrase : std::string_view();
}

std::optional<Origin> originOf(std::string_view url) {
  auto parts = detail::parseHttpUrl(url);
  if (!parts) return std::nullopt;
  return Origin{std::move(parts->scheme), std::move(parts->host), parts->port};
}

}  // namespace http
