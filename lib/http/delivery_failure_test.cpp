// The words for failed deliveries, from what libcurl reports, without sockets; and the
// pieces they are made of (proxy names, credentials, NO_PROXY, the libcurl version).
#include "lib/http/delivery_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "lib/http/proxy.h"

namespace http::detail {
namespace {

constexpr std::string_view kUnknownAuthority =
    "certificate signed by an unknown authority (set SSL_CERT_FILE to trust a private CA)";

struct Case {
  std::string name;
  TransferFailure failure;
  std::string want;
};

TransferFailure direct(CURLcode code, std::string_view detail, long verifyResult = 0) {
  return {.code = code,
          .curlText = "libcurl's words",
          .detail = detail,
          .verifyResult = verifyResult,
          .openSslVerifyCodes = true,
          .connected = true,
          .serviceTls = true,
          .host = "127.0.0.1",
          .proxy = ""};
}

TransferFailure through(std::string_view proxy, TransferFailure failure) {
  failure.proxy = proxy;
  return failure;
}

TransferFailure withConnectCode(long code, TransferFailure failure) {
  failure.connectCode = code;
  return failure;
}

TransferFailure withoutOpenSslCodes(TransferFailure failure) {
  failure.openSslVerifyCodes = false;
  return failure;
}

TransferFailure toHost(std::string_view host, TransferFailure failure) {
  failure.host = host;
  return failure;
}

TransferFailure notConnected(TransferFailure failure) {
  failure.connected = false;
  return failure;
}

TransferFailure plainHttp(TransferFailure failure) {
  failure.serviceTls = false;
  return failure;
}

// A failure of the connection to brindlecove.com:443, with the system's error number.
TransferFailure network(CURLcode code, long osError, std::size_t answerBytes = 0,
                        std::string_view detail = "") {
  TransferFailure failure = toHost("brindlecove.com", direct(code, detail));
  failure.port = 443;
  failure.osError = osError;
  failure.answerBytes = answerBytes;
  return failure;
}

TransferFailure headCutOff(TransferFailure failure) {
  failure.headCutOff = true;
  return failure;
}

TransferFailure resendRefused(TransferFailure failure) {
  failure.resendRefused = true;
  return failure;
}

constexpr long kPosixRefused = static_cast<long>(std::errc::connection_refused);
constexpr long kPosixReset = static_cast<long>(std::errc::connection_reset);
constexpr long kWinsockRefused = 10061;  // WSAECONNREFUSED
constexpr long kWinsockReset = 10054;    // WSAECONNRESET

TEST(DescribeFailure, NamesWhatFailedAndWhatToDo) {
  constexpr std::string_view kProxy = "http://user:s3cret@127.0.0.1:3128";
  constexpr std::string_view kTlsProxy = "https://proxy.example:3129";
  const std::vector<Case> cases = {
      // The service's certificate, by OpenSSL's verification code.
      {"unknown issuer", direct(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: x", 20),
       std::string(kUnknownAuthority)},
      {"self-signed", direct(CURLE_PEER_FAILED_VERIFICATION, "", 18),
       std::string(kUnknownAuthority)},
      {"expired", direct(CURLE_PEER_FAILED_VERIFICATION, "", 10),
       "certificate has expired (or this computer's clock is wrong)"},
      {"not yet valid", direct(CURLE_PEER_FAILED_VERIFICATION, "", 9),
       "certificate is not yet valid (or this computer's clock is wrong)"},
      // libcurl checks the name itself; OpenSSL's result then says nothing useful.
      {"another name",
       direct(CURLE_PEER_FAILED_VERIFICATION,
              "SSL: no alternative certificate subject name matches target host name "
              "'127.0.0.1'",
              1),
       "certificate is not valid for 127.0.0.1 (it was issued for another name)"},
      // Other TLS libraries: their words.
      {"schannel untrusted",
       withoutOpenSslCodes(direct(CURLE_PEER_FAILED_VERIFICATION,
                                  "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate "
                                  "chain was issued by an authority that is not trusted.",
                                  0x42)),
       std::string(kUnknownAuthority)},
      {"schannel wrong name",
       withoutOpenSslCodes(direct(CURLE_PEER_FAILED_VERIFICATION,
                                  "schannel: SEC_E_WRONG_PRINCIPAL (0x80090322)", 0)),
       "certificate is not valid for 127.0.0.1 (it was issued for another name)"},
      // With SSL_CERT_FILE, libcurl checks a Schannel server's chain and name itself.
      {"schannel, no trusted issuer",
       withoutOpenSslCodes(direct(CURLE_PEER_FAILED_VERIFICATION,
                                  "schannel: CertGetCertificateChain trust error "
                                  "CERT_TRUST_IS_PARTIAL_CHAIN")),
       std::string(kUnknownAuthority)},
      {"schannel, outside the validity",
       withoutOpenSslCodes(direct(CURLE_PEER_FAILED_VERIFICATION,
                                  "schannel: CertGetCertificateChain trust error "
                                  "CERT_TRUST_IS_NOT_TIME_VALID")),
       "certificate has expired (or this computer's clock is wrong)"},
      {"schannel, another name",
       toHost("localhost",
              withoutOpenSslCodes(direct(CURLE_PEER_FAILED_VERIFICATION,
                                         "schannel: CertGetNameString() failed to match connection "
                                         "hostname (localhost) against server certificate names"))),
       "certificate is not valid for localhost (it was issued for another name)"},
      // That check compares DNS names only, so an address fails it whatever the
      // certificate holds.
      {"schannel, an address",
       withoutOpenSslCodes(direct(CURLE_PEER_FAILED_VERIFICATION,
                                  "schannel: CertGetNameString() failed to match connection "
                                  "hostname (127.0.0.1) against server certificate names")),
       "certificate could not be verified (libcurl's words (schannel: CertGetNameString() "
       "failed to match connection hostname (127.0.0.1) against server certificate names))"},
      {"gnutls expired",
       withoutOpenSslCodes(
           direct(CURLE_PEER_FAILED_VERIFICATION, "server certificate has expired", 2)),
       "certificate has expired (or this computer's clock is wrong)"},
      {"unrecognised certificate problem", direct(CURLE_PEER_FAILED_VERIFICATION, "odd", 50),
       "certificate could not be verified (libcurl's words (odd))"},
      // The TLS handshake.
      {"only old TLS",
       direct(CURLE_SSL_CONNECT_ERROR,
              "OpenSSL/3.0.22: error:0A00042E:SSL routines::tlsv1 alert protocol version"),
       "server offers only TLS older than 1.2 (TLS 1.2 or newer is required)"},
      {"plain HTTP on https://",
       direct(CURLE_SSL_CONNECT_ERROR,
              "OpenSSL/3.0.22: error:0A00010B:SSL routines::wrong version number"),
       "server does not speak TLS (is it a plain http:// address?)"},
      {"TLS alert",
       direct(CURLE_SSL_CONNECT_ERROR,
              "OpenSSL/3.0.19: error:0A000410:SSL routines::sslv3 alert handshake failure"),
       R"(server refused the TLS handshake (it sent the alert "handshake failure"))"},
      {"TLS alert, Schannel",
       withoutOpenSslCodes(direct(
           CURLE_SSL_CONNECT_ERROR,
           "schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326) - "
           "This error usually occurs when a fatal SSL/TLS alert is received (e.g. handshake "
           "failed).")),
       "server refused the TLS handshake (it sent a TLS alert)"},
      {"TLS handshake failed, Schannel without a reason",
       withoutOpenSslCodes(direct(
           CURLE_SSL_CONNECT_ERROR,
           "schannel: next InitializeSecurityContext failed: SEC_E_INTERNAL_ERROR (0x80090304)")),
       "server's TLS handshake failed (Windows' TLS reports no reason but an internal error)"},
      {"closed in the handshake",
       direct(CURLE_SSL_CONNECT_ERROR,
              "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:8443 "),
       "server closed the connection during the TLS handshake (is it a plain http:// address?)"},
      {"closed in the handshake, Schannel",
       withoutOpenSslCodes(direct(CURLE_SSL_CONNECT_ERROR,
                                  "schannel: failed to receive handshake, SSL/TLS connection "
                                  "failed")),
       "server closed the connection during the TLS handshake (is it a plain http:// address?)"},
      {"TLS on http://",
       plainHttp(direct(CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed")),
       "server does not speak HTTP (does it expect TLS? use an https:// address)"},
      {"TLS on http://, closed", plainHttp(direct(CURLE_GOT_NOTHING, "Empty reply from server")),
       "server closed the connection without answering (does it expect TLS? use an https:// "
       "address)"},
      {"unreadable SSL_CERT_FILE",
       direct(CURLE_SSL_CACERT_BADFILE, "error setting certificate file"),
       "cannot use the trusted certificates of SSL_CERT_FILE or SSL_CERT_DIR (error setting "
       "certificate file)"},
      // Proxies.
      {"proxy refuses the connection",
       notConnected(through(kProxy, direct(CURLE_COULDNT_CONNECT, "Failed to connect"))),
       "proxy 127.0.0.1:3128 refused the connection (is it running? check HTTPS_PROXY)"},
      {"plain HTTP proxy refuses",
       plainHttp(notConnected(through(kProxy, direct(CURLE_COULDNT_CONNECT, "")))),
       "proxy 127.0.0.1:3128 refused the connection (is it running? check HTTP_PROXY)"},
      {"proxy wants credentials",
       withConnectCode(407, through("http://127.0.0.1:3128", direct(CURLE_RECV_ERROR, ""))),
       "proxy 127.0.0.1:3128 requires authentication (407 Proxy Authentication Required)"},
      {"proxy rejects the credentials",
       withConnectCode(407, through(kProxy, direct(CURLE_RECV_ERROR, "CONNECT tunnel failed"))),
       "proxy 127.0.0.1:3128 rejected the credentials (407 Proxy Authentication Required)"},
      {"tinyproxy rejects the credentials",
       withConnectCode(401, through(kProxy, direct(CURLE_RECV_ERROR, ""))),
       "proxy 127.0.0.1:3128 rejected the credentials (401 Unauthorized)"},
      {"proxy refuses the tunnel",
       withConnectCode(403, through(kProxy, direct(CURLE_RECV_ERROR, ""))),
       "proxy 127.0.0.1:3128 refused the tunnel to the service (403 Forbidden)"},
      {"proxy silent on CONNECT",
       through(kProxy, direct(CURLE_OPERATION_TIMEDOUT, "Proxy CONNECT aborted due to timeout")),
       "proxy 127.0.0.1:3128 did not answer the request for a tunnel (CONNECT)"},
      {"proxy does not accept",
       notConnected(through(kProxy, direct(CURLE_OPERATION_TIMEDOUT, "Connection timed out"))),
       "proxy 127.0.0.1:3128 did not accept the connection in time"},
      {"proxy host unknown",
       through(kProxy, direct(CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: x")),
       "proxy host 127.0.0.1 not found (check HTTPS_PROXY)"},
      {"malformed proxy",
       through("http://user:s3cret@[bad:3128",
               direct(CURLE_COULDNT_RESOLVE_PROXY,
                      "Unsupported proxy syntax in 'http://user:s3cret@[bad:3128'")),
       R"(invalid proxy address "http://***@[bad:3128" (check HTTPS_PROXY))"},
      {"proxy scheme",
       through("ftp://user:s3cret@host:21",
               direct(CURLE_COULDNT_CONNECT,
                      "Unsupported proxy scheme for 'ftp://user:s3cret@host:21'")),
       R"(unsupported proxy scheme in "ftp://***@host:21" (use http:// or https://))"},
      {"libcurl's words never show the password",
       through(kProxy, direct(CURLE_SEND_ERROR, "proxy user:s3cret and s3cret again")),
       "libcurl's words (proxy *** and *** again)"},
      // The proxy's own TLS session comes before its CONNECT answer.
      {"proxy's certificate", through(kTlsProxy, direct(CURLE_PEER_FAILED_VERIFICATION, "", 20)),
       "proxy proxy.example:3129: " + std::string(kUnknownAuthority)},
      {"proxy's certificate for another name",
       through(kTlsProxy, direct(CURLE_PEER_FAILED_VERIFICATION, "subject name does not match", 1)),
       "proxy proxy.example:3129: certificate is not valid for proxy.example (it was issued for "
       "another name)"},
      {"proxy with old TLS",
       through(kTlsProxy, direct(CURLE_SSL_CONNECT_ERROR, "tlsv1 alert protocol version")),
       "proxy proxy.example:3129 offers only TLS older than 1.2 (TLS 1.2 or newer is required)"},
      {"service's certificate behind an https:// proxy",
       withConnectCode(200, through(kTlsProxy, direct(CURLE_PEER_FAILED_VERIFICATION, "", 10))),
       "certificate has expired (or this computer's clock is wrong)"},
      {"service's certificate behind a plain proxy",
       withConnectCode(200, through(kProxy, direct(CURLE_PEER_FAILED_VERIFICATION, "", 20))),
       std::string(kUnknownAuthority)},
      // The network, named with where it failed.
      {"name does not resolve",
       network(CURLE_COULDNT_RESOLVE_HOST, 0, 0, "Could not resolve host: brindlecove.com"),
       "host name brindlecove.com does not resolve (check the address and this computer's "
       "network connection)"},
      {"refused", network(CURLE_COULDNT_CONNECT, kPosixRefused),
       "brindlecove.com:443 refused the connection (is the service running at that address?)"},
      {"refused, Windows", network(CURLE_COULDNT_CONNECT, kWinsockRefused),
       "brindlecove.com:443 refused the connection (is the service running at that address?)"},
      {"refused through a proxy's address",
       toHost("[::1]", network(CURLE_COULDNT_CONNECT, kPosixRefused)),
       "[::1]:443 refused the connection (is the service running at that address?)"},
      {"network unreachable",
       network(CURLE_COULDNT_CONNECT, static_cast<long>(std::errc::network_unreachable)),
       "the network is unreachable from this computer (is it connected?), so brindlecove.com:443 "
       "cannot be reached"},
      {"network unreachable, Windows", network(CURLE_COULDNT_CONNECT, 10051),
       "the network is unreachable from this computer (is it connected?), so brindlecove.com:443 "
       "cannot be reached"},
      {"no route", network(CURLE_COULDNT_CONNECT, static_cast<long>(std::errc::host_unreachable)),
       "no route to brindlecove.com:443"},
      {"reset as it was opened", network(CURLE_COULDNT_CONNECT, kPosixReset),
       "the connection to brindlecove.com:443 was reset as it was opened (by the service or by "
       "something in between)"},
      {"reset in the TLS handshake",
       network(CURLE_SSL_CONNECT_ERROR, kPosixReset, 0,
               "OpenSSL SSL_connect: Connection reset by peer in connection to "
               "brindlecove.com:443 "),
       "the connection to brindlecove.com:443 was reset during the TLS handshake (by the service "
       "or by something in between)"},
      {"reset while waiting", network(CURLE_RECV_ERROR, kPosixReset),
       "the connection to brindlecove.com:443 was reset (by the service or by something in "
       "between)"},
      {"reset while sending", network(CURLE_SEND_ERROR, static_cast<long>(std::errc::broken_pipe)),
       "the connection to brindlecove.com:443 was reset (by the service or by something in "
       "between)"},
      {"reset inside the answer, Windows", network(CURLE_RECV_ERROR, kWinsockReset, 300),
       "the connection to brindlecove.com:443 was reset (by the service or by something in "
       "between), 300 bytes into the answer"},
      {"reset in TLS's words",
       network(CURLE_RECV_ERROR, 0, 0, "OpenSSL SSL_read: Connection reset by peer, errno 104"),
       "the connection to brindlecove.com:443 was reset (by the service or by something in "
       "between)"},
      {"reset at the proxy", through(kProxy, network(CURLE_RECV_ERROR, kPosixReset)),
       "the connection to proxy 127.0.0.1:3128 was reset (by the service or by something in "
       "between)"},
      {"answer cut off",
       network(CURLE_PARTIAL_FILE, 0, 1234, "transfer closed with 56 bytes remaining to read"),
       "the answer from brindlecove.com:443 was cut off after 1234 bytes"},
      {"answer cut off in its head", headCutOff(network(CURLE_OK, 0, 17)),
       "the answer from brindlecove.com:443 was cut off inside its head"},
      {"bad chunk size",
       network(CURLE_RECV_ERROR, 0, 106,
               "Illegal or missing hexadecimal sequence in chunked-encoding"),
       "the answer from brindlecove.com:443 is malformed (broken chunked encoding after 106 "
       "bytes)"},
      {"bad chunk size, in libcurl 8's words",
       network(CURLE_RECV_ERROR, 0, 106, "chunk hex-length char not a hex digit: 0x7a"),
       "the answer from brindlecove.com:443 is malformed (broken chunked encoding after 106 "
       "bytes)"},
      {"closed unanswered", network(CURLE_GOT_NOTHING, 0, 0, "Empty reply from server"),
       "brindlecove.com:443 closed the connection without answering"},
      {"kept-alive connection closed unanswered",
       resendRefused(plainHttp(network(CURLE_ABORTED_BY_CALLBACK, 0))),
       "brindlecove.com:443 closed a kept-alive connection without answering (the request is "
       "not sent again)"},
      {"kept-alive connection reset unanswered",
       resendRefused(network(CURLE_ABORTED_BY_CALLBACK, kPosixReset)),
       "the kept-alive connection to brindlecove.com:443 was reset before any answer (by the "
       "service or by something in between; the request is not sent again)"},
      {"another receive failure", network(CURLE_RECV_ERROR, 0, 0, "odd"), "libcurl's words (odd)"},
      // Nothing clearer is known.
      {"other",
       direct(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9 after 0 ms: x"),
       "libcurl's words (Failed to connect to 127.0.0.1 port 9: x)"},
      {"other without detail", direct(CURLE_GOT_NOTHING, ""), "libcurl's words"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeFailure(c.failure), c.want) << c.name;
  }
}

TEST(ProxyName, LeavesOutSchemeCredentialsAndPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://user:pass@proxy.example:8080/", "proxy.example:8080"},
      {"user:p@ss@[::1]:3128", "[::1]:3128"},
      {"proxy.example", "proxy.example"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(proxyName(url), want) << url;
  EXPECT_EQ(withoutProxyCredentials("in 'http://u:p%40ss@h:1' (p%40ss)", "http://u:p%40ss@h:1"),
            "in 'http://***@h:1' (***)");
  EXPECT_EQ(withoutProxyCredentials("no credentials", "http://h:1"), "no credentials");
}

TEST(BypassesProxy, TakesTheFormsTheReadmeNames) {
  struct Bypass {
    std::string list;
    std::string host;
    bool want;
  };
  const std::vector<Bypass> cases = {
      {"", "example.com", false},
      {"*", "example.com", true},
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {".example.com", "api.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"EXAMPLE.com.", "example.com", true},
      {"other.org, example.com", "example.com", true},
      {"other.org example.com", "example.com", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "127.1.2.3", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"localhost", "127.0.0.1", false},
      {"::1", "[::1]", true},
      {"[::1]", "[::1]", true},
      {"::2", "[::1]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypassesProxy(c.list, c.host), c.want) << c.list << " / " << c.host;
  }
}

}  // namespace
}  // namespace http::detail
