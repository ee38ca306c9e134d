// A small HTTP client: one transport interface, a libcurl transport behind it, and a
// client that follows redirects itself so that every hop passes through the transport.
//
// Response bodies are streams. Several exchanges may be open at once on one
// transport (an event stream is still being read while another request goes out);
// the libcurl transport drives them all from one single-threaded loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/os/cancel.h"
#include "lib/os/clock.h"
#include "lib/os/env.h"

namespace http {

// When an exchange must be given up: a reading of os::Clock. time_point::max() means never.
using Deadline = os::Clock::TimePoint;
inline constexpr Deadline kNoDeadline = Deadline::max();

// Header fields in the order they were added. Names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first value of `name`, or nullptr.
  const std::string* get(std::string_view name) const;
  // Replaces every field named `name` with one field.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent with Content-Length when not empty or when the method is POST
  // Covers sending, waiting for the answer's head and reading its body.
  Deadline deadline = kNoDeadline;
  // Covers the same, and gives the exchange up as soon as it is interrupted. Not
  // owned; nullptr: nothing interrupts the exchange.
  const os::CancelSource* interruption = nullptr;
  // May go out a second time, once, on a new connection, when the kept-alive connection
  // it was sent on turns out closed before any byte of an answer came back (a server or a
  // box in between that drops idle connections without saying so). Only for a request
  // that the server may receive twice; any other request is never sent again.
  bool resendOnStaleConnection = false;
  // A redirect that would turn the request into a GET (301, 302, 303 after a POST, say)
  // fails instead of being followed: for a request whose answer only this URL can give.
  bool keepMethod = false;
  // Names of header fields that, like Authorization and cookies, only the request's own
  // origin may see (a session id that stands for the caller): a redirect to another
  // origin drops them.
  std::vector<std::string> originBoundHeaders;
};

// A response body being received. Reading blocks until data arrives, the body ends,
// the exchange fails, the request's deadline passes (an error of kind deadline) or its
// interruption comes (kind interrupted).
class Body {
 public:
  virtual ~Body() = default;
  // Up to `size` bytes into `buffer`; 0 means the body has ended.
  virtual base::Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  // Gives the body up. A body that was already received completely lets the
  // connection be reused; otherwise the connection is closed. Idempotent.
  virtual void close() = 0;
};

struct Response {
  int status = 0;
  Headers headers;
  std::unique_ptr<Body> body;  // never null
};

// Sends one request and gives the response once its head has arrived.
// Fails when the URL cannot be used (kind other for a scheme other than http or https,
// invalidUrl when it does not parse), when the request could not be delivered or got no
// answer (described for a user, of kind notSent when no byte of the request left,
// noAnswer when it left and nothing came back), when the deadline passes (kind deadline)
// or when the request's interruption comes (kind interrupted; either of these is also
// notSent when no byte of the request had left). Reading a body that breaks off fails
// with kind answerCutOff.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual base::Result<Response> roundTrip(const Request& request) = 0;
};

// What one finished exchange was, for a trace of the traffic. Times are from the start
// of the exchange, in microseconds; 0 for a step that did not happen (no TLS, or a
// reused connection that needed no lookup or connect).
struct ExchangeReport {
  const Request& request;  // as sent, credentials included: never show header values whole
  int status = 0;          // 0 when no answer came
  const Headers* responseHeaders = nullptr;  // null when no answer came
  bool reusedConnection = false;
  std::string_view proxy;  // the proxy's URL, credentials shown as "***"; "" when direct
  std::int64_t nameLookupUs = 0;
  std::int64_t connectUs = 0;
  std::int64_t tlsUs = 0;
  std::int64_t firstByteUs = 0;
  std::int64_t totalUs = 0;
  std::string_view failure;  // "" when the exchange ended well
};
using ExchangeObserver = std::function<void(const ExchangeReport&)>;

struct CurlOptions {
  std::string userAgent;  // empty: libcurl's own ("libcurl/<version>")
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds tlsHandshakeTimeout{10000};
  // Where the proxy variables, SSL_CERT_FILE and SSL_CERT_DIR are read, when the
  // transport is made. nullopt: the process's own environment.
  std::optional<os::Environment> environment;
  // Told about every exchange when it ends (its body closed or read to the end, or the
  // request failed), on the thread that drives the transport. Empty: nobody is told.
  ExchangeObserver observer;
  // What deadlines and the TLS handshake limit are measured on. Not owned; null: the
  // system's (os::systemClock()).
  const os::Clock* clock = nullptr;
};

// The standard transport, on libcurl (linked in, and started when the first transport
// is made, so that programs that never touch the network never pay for starting it). Keeps
// connections alive between requests (except plain http:// ones through a proxy, and all
// of them once the server has ended one unasked),
// takes proxies from HTTP_PROXY, HTTPS_PROXY and NO_PROXY (upper or lower case), speaks
// TLS 1.2 or newer and verifies certificates with the system's CA store or with
// SSL_CERT_FILE / SSL_CERT_DIR, accepts compressed answers and decodes them, and never
// sends a request twice (but see Request::resendOnStaleConnection). Failures are
// described for a user (delivery_failure.h).
// Fails when libcurl cannot start.
base::Result<std::unique_ptr<Transport>> newCurlTransport(const CurlOptions& options = {});

// Follows redirects (at most 10): 301, 302 and 303 turn the request into a GET
// without body (or fail, for a request that must keep its method), 307 and 308 keep
// method and body. A hop to another origin goes without Authorization, cookies and the
// request's originBoundHeaders. Every hop goes through `transport`; a hop's failure is
// never of kind notSent, since the request had left before the redirect came.
class Client {
 public:
  explicit Client(Transport& transport) : transport_(transport) {}
  base::Result<Response> send(Request request);

 private:
  Transport& transport_;
};

// The media type of "Content-Type" in lower case without its parameters, such as
// "text/event-stream"; "" when the field is missing or holds no type/subtype.
std::string mediaType(const Headers& headers);

// Whether `value` may stand in a header field as it is: no control character but the
// horizontal tab, which HTTP allows inside a value. A CR or LF would end the line and
// start a header of the value's choosing; NUL and the other controls are read
// differently by different servers.
bool isValidFieldValue(std::string_view value);

// The registered reason phrase of a status ("Not Found"), or "" when it has none.
std::string_view reasonPhrase(int status);

// Parts of an absolute URL that decide where a request goes, for comparing origins.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // the default port of the scheme when none is written
  friend bool operator==(const Origin&, const Origin&) = default;
};
// nullopt when the URL has no http or https scheme and host.
std::optional<Origin> originOf(std::string_view url);

}  // namespace http
