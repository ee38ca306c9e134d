// The libcurl transport as the rest of the program sees it: what a transport is made
// with, and the request and body that drive the multi loop (curl_engine.h) through one
// exchange (curl_exchange.h).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/curl_engine.h"
#include "lib/http/curl_exchange.h"
#include "lib/http/delivery_failure.h"
#include "lib/http/http.h"
#include "lib/http/libcurl.h"
#include "lib/http/request_check.h"
#include "lib/http/url.h"
#include "lib/os/file.h"

namespace http {
namespace {

using detail::Engine;
using detail::Exchange;

// The body of an answer whose head has already been returned. It shares ownership of the exchange,
// and through it of the engine, so a body still being read keeps working after the transport
// itself is destroyed. A null exchange_ means closed.
class CurlBody : public Body {
 public:
  explicit CurlBody(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  ~CurlBody() override { close(); }

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (!exchange_) return std::unexpected(base::Error("read on closed body"));
    // Must return before the wait: further down, 0 means the end of the body, and an empty buffer
    // says nothing about that.
    if (size == 0) return 0;
    Exchange& exchange = *exchange_;
    auto progressed =
        exchange.engine().runUntil([&] { return exchange.hasUnread() || exchange.finished(); },
                                   exchange.deadline(), exchange.interruption());
    // Reached on a deadline or an interruption. The exchange is abandoned before close() drops it,
    // because abandon() still needs it to work out the error. After that the body counts as
    // closed, so a further read gets "read on closed body" and not this error again.
    if (!progressed) {
      base::Error givenUp = exchange.abandon(std::move(progressed.error()));
      close();
      return std::unexpected(std::move(givenUp));
    }
    // Unread bytes go out before any failure is looked at. When a connection breaks after part of
    // the body came, the reader first gets that part, over as many reads as its buffer needs, and
    // only then the error.
    if (exchange.hasUnread()) return exchange.read(buffer, size);
    if (auto failure = exchange.failure()) return std::unexpected(*failure);
    return 0;
  }

  // May be called repeatedly: resetting an empty pointer does nothing, which the destructor relies
  // on after an explicit close.
  void close() override { exchange_.reset(); }

 private:
  std::shared_ptr<Exchange> exchange_;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  // Returns once the head is complete, not the whole answer; the body is pulled later by
  // CurlBody::read, under the same deadline and interruption. A request that fails its check or
  // whose URL does not parse ends before an exchange is made.
  base::Result<Response> roundTrip(const Request& request) override {
    if (auto checked = detail::checkRequest(request); !checked)
      return std::unexpected(checked.error());
    auto url = detail::parseHttpUrl(request.url);
    if (!url) return std::unexpected(url.error());
    auto exchange = std::make_shared<Exchange>(engine_, request, *url);
    if (auto configured = exchange->configure(); !configured) {
      return std::unexpected(configured.error());
    }
    if (auto started = exchange->start(); !started) return std::unexpected(started.error());
    auto headed =
        engine_->runUntil([&] { return exchange->headComplete() || exchange->finished(); },
                          request.deadline, request.interruption);
    // The wait itself failed, so the exchange is still unfinished. abandon() adds notSent when no
    // byte of the request had left.
    if (!headed) return std::unexpected(exchange->abandon(std::move(headed.error())));
    // Without a complete head the wait can only have ended because the exchange finished, and the
    // dereference relies on failure() holding an error then.
    if (!exchange->headComplete()) return std::unexpected(*exchange->failure());
    // The proxy's own refusal of a forwarded plain HTTP request; through a tunnel the same
    // answer fails the CONNECT and is described with the other failures. Either way the
    // request went no further than the proxy.
    if (exchange->status() == 407 && !exchange->proxy().empty()) {
      // Other statuses, and a 407 that came without a proxy, are ordinary responses for the caller
      // to judge.
      return std::unexpected(base::Error(detail::describeProxyRefusal(exchange->proxy(), 407),
                                         base::ErrorKind::notSent));
    }
    Response response;
    response.status = exchange->status();
    response.headers = exchange->takeHeaders();
    // Comes last, since the move leaves exchange null and the status and headers are taken from it
    // above.
    response.body = std::make_unique<CurlBody>(std::move(exchange));
    return response;
  }

 private:
  std::shared_ptr<Engine> engine_;
};

// Looks only at the start of the name: "OpenSSL/3.0.13" counts, "Schannel" does not. The name is
// null when libcurl was built without TLS.
bool usesOpenSsl() {
  const char* library = curl_version_info(CURLVERSION_NOW)->ssl_version;
  return library != nullptr && std::string_view(library).starts_with("OpenSSL");
}

std::string defaultUserAgent() {
  return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

// See CurlSettings::caFileContents.
std::optional<std::string> caFileContents([[maybe_unused]] const std::string& caFile) {
#ifdef _WIN32
  // Far more than any bundle of CA certificates.
  constexpr std::size_t kMaxBytes = 64 << 20;
  if (!caFile.empty()) {
    // A file that cannot be read raises no error here; the result is nullopt, just as when no file
    // is named.
    if (auto contents = os::readFile(caFile, kMaxBytes)) return *std::move(contents);
  }
#endif
  return std::nullopt;
}

}  // namespace

base::Result<std::unique_ptr<Transport>> newCurlTransport(const CurlOptions& options) {
  // libcurl's global start has to succeed before the multi handle is created.
  if (const auto& started = detail::startLibcurl(); !started) {
    return std::unexpected(started.error());
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return std::unexpected(base::Error("curl_multi_init failed"));
  // Trust store and proxies are both worked out from this one environment, when the transport is
  // made. Passing one in options keeps the process's own variables out of it.
  const os::Environment environment =
      options.environment ? *options.environment : os::Environment::fromProcess();
  const bool openSsl = usesOpenSsl();
  detail::TrustStore trust = detail::findSystemTrustStore(environment, openSsl);
  // Has to run before trust is moved into the settings below.
  std::optional<std::string> trustedFile = caFileContents(trust.file);
  // An empty user agent and a null clock select the defaults. A clock that is passed in is kept by
  // pointer, so it must outlive the transport and its bodies.
  detail::CurlSettings settings{
      .userAgent = options.userAgent.empty() ? defaultUserAgent() : options.userAgent,
      .connectTimeout = options.connectTimeout,
      .tlsHandshakeTimeout = options.tlsHandshakeTimeout,
      .proxies = detail::ProxySettings::fromEnvironment(environment),
      .trust = std::move(trust),
      .caFileContents = std::move(trustedFile),
      .openSsl = openSsl,
      .observer = options.observer,
      .clock = options.clock != nullptr ? options.clock : &os::systemClock(),
  };
  auto engine = std::make_shared<Engine>(multi, std::move(settings));
  return std::unique_ptr<Transport>(std::make_unique<CurlTransport>(std::move(engine)));
}

}  // namespace http
