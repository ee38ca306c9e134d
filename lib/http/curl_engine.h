// The heart of the libcurl transport: one multi handle per transport, and one
// single-threaded loop that moves every open exchange forward whenever any of them
// waits. Not safe for use from several threads at once.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/http/proxy.h"
#include "lib/http/trust_store.h"
#include "lib/os/cancel.h"
#include "lib/os/clock.h"

namespace http::detail {

// What every exchange of one transport shares, settled when the transport is made.
struct CurlSettings {
  std::string userAgent;
  std::chrono::milliseconds connectTimeout;
  std::chrono::milliseconds tlsHandshakeTimeout;
  ProxySettings proxies;
  // The certificate authorities to trust: SSL_CERT_FILE / SSL_CERT_DIR, and with OpenSSL
  // the running system's own where these are not set.
  TrustStore trust;
  // On Windows, the certificates of trust.file, read by the program: Schannel's libcurl
  // opens the file through the ANSI file functions, which stop at 260 characters and take
  // the name in the ANSI code page rather than UTF-8. Unset where libcurl reads the file
  // itself, or when the program could not (libcurl then reports the file as it would).
  std::optional<std::string> caFileContents;
  // Whether CURLINFO_SSL_VERIFYRESULT holds OpenSSL's verification codes.
  bool openSsl = false;
  ExchangeObserver observer;
  const os::Clock* clock = nullptr;  // never null
};

class Exchange;

// The multi handle and the loop over it, shared by the transport and every open body,
// so that a body may outlive the transport that made it.
class Engine {
 public:
  Engine(CURLM* multi, CurlSettings settings) : multi_(multi), settings_(std::move(settings)) {}
  ~Engine() { curl_multi_cleanup(multi_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  CURLM* multi() const { return multi_; }
  const CurlSettings& settings() const { return settings_; }
  base::Error multiError(CURLMcode code) const;

  void enlist(Exchange* exchange) { live_.push_back(exchange); }
  void delist(Exchange* exchange) { std::erase(live_, exchange); }

  // libcurl closes the sockets of this engine's connections through this
  // (CURLOPT_CLOSESOCKETFUNCTION, with the engine as its data, since a kept-alive
  // connection outlives the exchange that opened it): the exchange that opened one
  // learns of it before the system may give its number to the next socket.
  static int closeSocket(void* engine, curl_socket_t socket);

  // Moves all transfers on until `satisfied()` holds. Fails when `deadline` passes
  // first, `interruption` comes (when there is one) or the multi handle breaks.
  base::Status runUntil(const std::function<bool()>& satisfied, Deadline deadline,
                        const os::CancelSource* interruption);

  // Whether the next exchange may go out on a kept-alive connection. Not once the service
  // has ended one: something waited to be read on the connection the last exchange to
  // finish left for the next (looked at only before libcurl runs again, which may close
  // it or hand its socket to another). Nothing may arrive unasked on an idle HTTP/1.1
  // connection, so what waits is the service's end of it: the end of the stream, a reset,
  // or over TLS the close_notify alert that comes before them. libcurl's own check before
  // reusing a connection misses the alert (it takes a waiting TLS record for a live
  // connection), and with Schannel checks nothing; nor can it be told to drop the
  // connection. So from then on every exchange opens a new one.
  bool mayReuseConnections();

 private:
  void collectFinished();
  // Fails exchanges stuck in a TLS handshake and gives the earliest time at which
  // another one would be.
  os::Clock::TimePoint enforceHandshakeLimit(os::Clock::TimePoint now);

  CURLM* multi_;
  CurlSettings settings_;
  std::vector<Exchange*> live_;
  // The socket of the connection the last exchange to finish left for the next, until
  // libcurl runs again.
  std::optional<curl_socket_t> idleSocket_;
  bool connectionEnded_ = false;  // the service has ended a kept-alive connection
};

}  // namespace http::detail
