// Words for a request that libcurl could not deliver: what failed and, where there is
// one, what the user can do. A pure function of what libcurl reported, so that every
// case can be tested without a socket.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace http::detail {

struct TransferFailure {
  CURLcode code = CURLE_OK;
  std::string_view curlText;  // curl_easy_strerror(code)
  std::string_view detail;    // libcurl's error buffer; may be empty
  // CURLINFO_SSL_VERIFYRESULT, read as OpenSSL's X509_V_ERR_* only when
  // `openSslVerifyCodes` is set (other TLS libraries give other numbers).
  long verifyResult = 0;
  bool openSslVerifyCodes = false;
  long connectCode = 0;     // the proxy's answer to CONNECT (CURLINFO_HTTP_CONNECTCODE)
  bool connected = false;   // a TCP connection was made (to the server or the proxy)
  bool serviceTls = false;  // the request's URL is https
  std::string_view host;    // the request's host
  int port = 0;             // the request's port; 0 when unknown
  std::string_view proxy;   // the proxy URL this request went through; "" when direct
  // The system's error number of the socket call that failed (CURLINFO_OS_ERRNO): errno,
  // or a Winsock WSAE* code on Windows; 0 when none was recorded.
  long osError = 0;
  std::size_t answerBytes = 0;  // bytes of the answer that had arrived
  // libcurl saw the transfer end well, but the connection closed before the answer's
  // head was complete.
  bool headCutOff = false;
  // A kept-alive connection closed before answering, and libcurl's attempt to send the
  // request again on a new one was refused.
  bool resendRefused = false;
};

std::string describeFailure(const TransferFailure& failure);

// A proxy that answered a request (CONNECT, or a forwarded plain HTTP request) with an
// error status of its own, naming the proxy and the status; a 407 reads as credentials
// missing, or as credentials rejected when the proxy URL carries some.
std::string describeProxyRefusal(std::string_view proxy, int status);

// libcurl's details say how long a step took ("... port 9 after 0 ms: ..."); that is
// left out, so that the same failure always reads the same.
std::string withoutElapsedTime(std::string_view detail);

}  // namespace http::detail
