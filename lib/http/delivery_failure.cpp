#include "lib/http/delivery_failure.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <system_error>

#include "lib/base/text.h"
#include "lib/http/ascii.h"
#include "lib/http/http.h"
#include "lib/http/proxy.h"

namespace http::detail {
namespace {

constexpr std::string_view kUnknownAuthority =
    "certificate signed by an unknown authority (set SSL_CERT_FILE to trust a private CA)";

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// "host" of "host:port" or "[::1]:port".
std::string_view hostOfName(std::string_view name) {
  if (name.starts_with('[')) return name.substr(0, name.find(']') + 1);
  return name.substr(0, name.rfind(':'));
}

std::string libcurlsOwnWords(const TransferFailure& failure);

enum class CertificateProblem { unknownAuthority, otherName, expired, notYetValid, unknown };

// OpenSSL's verification results (X509_V_ERR_*), which libcurl passes on.
CertificateProblem fromVerifyResult(long result) {
  switch (result) {
    case 2:   // unable to get issuer certificate
    case 18:  // self-signed certificate
    case 19:  // self-signed certificate in the chain
    case 20:  // unable to get local issuer certificate
    case 21:  // unable to verify the first certificate
      return CertificateProblem::unknownAuthority;
    case 9:
      return CertificateProblem::notYetValid;
    case 10:
      return CertificateProblem::expired;
    case 62:
      return CertificateProblem::otherName;
    default:
      return CertificateProblem::unknown;
  }
}

// The same from libcurl's detail, in the words of OpenSSL, GnuTLS and Schannel. With
// SSL_CERT_FILE, libcurl checks a Schannel server's chain and name itself and words the
// results its own way ("CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN").
CertificateProblem fromDetail(std::string_view detail) {
  const std::string text = lowerCase(detail);
  if (containsAny(text,
                  {"subject name", "does not match target host", "wrong_principal", "cn_no_match",
                   "hostname mismatch", "failed to match connection hostname"})) {
    return CertificateProblem::otherName;
  }
  if (containsAny(text, {"not yet valid", "not_yet_valid"})) return CertificateProblem::notYetValid;
  // Windows' CERT_TRUST_IS_NOT_TIME_VALID does not say which end of the validity was
  // passed; Windows itself calls it "expired" (CERT_E_EXPIRED), and a certificate that is
  // not yet valid mostly means a clock that is behind, which the words mention.
  if (containsAny(text, {"expired", "not_time_valid"})) return CertificateProblem::expired;
  // A partial chain: no issuer among the trusted CAs leads to the certificate.
  if (containsAny(text, {"issuer", "self-signed", "self signed", "untrusted", "unknown ca",
                         "signer not found", "not trusted", "partial_chain"})) {
    return CertificateProblem::unknownAuthority;
  }
  return CertificateProblem::unknown;
}

// An IPv4 address or a bracketed IPv6 one, as a URL's host holds them.
bool isAddress(std::string_view host) {
  return host.starts_with('[') ||
         (!host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

std::string describeCertificate(const TransferFailure& failure, std::string_view peerHost) {
  CertificateProblem problem = failure.openSslVerifyCodes ? fromVerifyResult(failure.verifyResult)
                                                          : CertificateProblem::unknown;
  if (problem == CertificateProblem::unknown) problem = fromDetail(failure.detail);
  // libcurl's own Schannel name check compares the certificate's DNS names only, so an
  // address fails it whatever the certificate holds: its words are truer than "another
  // name" then.
  if (problem == CertificateProblem::otherName && isAddress(peerHost) &&
      lowerCase(failure.detail).find("certgetnamestring") != std::string::npos) {
    problem = CertificateProblem::unknown;
  }
  switch (problem) {
    case CertificateProblem::unknownAuthority:
      return std::string(kUnknownAuthority);
    case CertificateProblem::otherName:
      return "certificate is not valid for " + std::string(peerHost) +
             " (it was issued for another name)";
    case CertificateProblem::expired:
      return "certificate has expired (or this computer's clock is wrong)";
    case CertificateProblem::notYetValid:
      return "certificate is not yet valid (or this computer's clock is wrong)";
    case CertificateProblem::unknown:
      break;
  }
  return "certificate could not be verified (" + libcurlsOwnWords(failure) + ")";
}

std::string proxyVariable(const TransferFailure& failure) {
  return failure.serviceTls ? "HTTPS_PROXY" : "HTTP_PROXY";
}

// What a proxy did wrong, or "" when the failure was not the proxy's.
std::string describeProxy(const TransferFailure& failure) {
  const std::string name = proxyName(failure.proxy);
  const std::string text = lowerCase(failure.detail);
  if (failure.connectCode >= 300) return describeProxyRefusal(failure.proxy, failure.connectCode);
  switch (failure.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      if (text.starts_with("unsupported proxy")) {
        return "invalid proxy address " +
               base::quote(withoutProxyCredentials(std::string(failure.proxy), failure.proxy)) +
               " (check " + proxyVariable(failure) + ")";
      }
      return "proxy host " + std::string(hostOfName(name)) + " not found (check " +
             proxyVariable(failure) + ")";
    case CURLE_COULDNT_CONNECT:
      if (text.starts_with("unsupported proxy")) {
        return "unsupported proxy scheme in " +
               base::quote(withoutProxyCredentials(std::string(failure.proxy), failure.proxy)) +
               " (use http:// or https://)";
      }
      return "proxy " + name + " refused the connection (is it running? check " +
             proxyVariable(failure) + ")";
    case CURLE_OPERATION_TIMEDOUT:
      if (!failure.connected) return "proxy " + name + " did not accept the connection in time";
      if (failure.serviceTls && failure.connectCode == 0) {
        return "proxy " + name + " did not answer the request for a tunnel (CONNECT)";
      }
      return "";
    default:
      return "";
  }
}

// What a socket call's error number says, on POSIX systems and on Windows (WSAE* codes).
enum class SocketProblem { none, refused, reset, networkUnreachable, hostUnreachable };

SocketProblem socketProblem(long osError) {
  const auto is = [osError](std::errc posix, long winsock) {
    return osError == static_cast<long>(posix) || osError == winsock;
  };
  if (osError == 0) return SocketProblem::none;
  if (is(std::errc::connection_refused, 10061)) return SocketProblem::refused;
  if (is(std::errc::connection_reset, 10054) || is(std::errc::connection_aborted, 10053) ||
      is(std::errc::broken_pipe, 10058)) {
    return SocketProblem::reset;
  }
  if (is(std::errc::network_unreachable, 10051) || is(std::errc::network_down, 10050)) {
    return SocketProblem::networkUnreachable;
  }
  if (is(std::errc::host_unreachable, 10065)) return SocketProblem::hostUnreachable;
  return SocketProblem::none;
}

// TLS libraries report a reset in their own words and do not always keep the error
// number.
bool saysReset(const TransferFailure& failure) {
  return socketProblem(failure.osError) == SocketProblem::reset ||
         containsAny(lowerCase(failure.detail), {"connection reset", "connection was reset"});
}

// The name of the TLS alert that OpenSSL's words report ("... sslv3 alert handshake
// failure" gives "handshake failure"), or "" when they report none.
std::string alertIn(std::string_view text) {
  constexpr std::string_view kAlert = "alert ";
  const std::size_t at = text.rfind(kAlert);
  if (at == std::string_view::npos) return "";
  std::string_view name = text.substr(at + kAlert.size());
  name = name.substr(0, name.find_first_of(",;()"));
  while (name.ends_with(' ')) name.remove_suffix(1);
  return std::string(name);
}

// A TLS session that could not be set up, for reasons other than the certificate.
std::string describeHandshake(const TransferFailure& failure, std::string_view peer) {
  const std::string text = lowerCase(failure.detail);
  if (containsAny(text, {"protocol version", "unsupported protocol", "no protocols available",
                         "version too low", "sec_e_unsupported_function"})) {
    return std::string(peer) + " offers only TLS older than 1.2 (TLS 1.2 or newer is required)";
  }
  if (containsAny(text, {"wrong version number", "packet length too long", "unexpected tls packet",
                         "sec_e_invalid_token"})) {
    return std::string(peer) + " does not speak TLS (is it a plain http:// address?)";
  }
  // Schannel does not name the alert.
  if (text.find("sec_e_illegal_message") != std::string::npos) {
    return std::string(peer) + " refused the TLS handshake (it sent a TLS alert)";
  }
  // Wine's Schannel reports an alert, and Windows' a few other failures, as no more than
  // an internal error.
  if (text.find("sec_e_internal_error") != std::string::npos) {
    return std::string(peer) +
           "'s TLS handshake failed (Windows' TLS reports no reason but an internal error)";
  }
  if (const std::string alert = alertIn(text); !alert.empty()) {
    return std::string(peer) + " refused the TLS handshake (it sent the alert \"" + alert + "\")";
  }
  // A reset is the network's failure, named with the address (describeNetwork).
  if (saysReset(failure)) return "";
  // OpenSSL's "SSL_ERROR_SYSCALL" without an error number, or its "unexpected eof": the
  // other end closed the connection. A plain HTTP server does that with a TLS greeting
  // that it cannot read as a request.
  if (containsAny(text, {"ssl_error_syscall", "unexpected eof", "failed to receive handshake"})) {
    return std::string(peer) +
           " closed the connection during the TLS handshake (is it a plain http:// address?)";
  }
  return "";
}

// "host:port", or "proxy host:port" for a request through a proxy, whose connection
// is the one that failed; "" when the port is unknown.
std::string peerName(const TransferFailure& failure) {
  if (!failure.proxy.empty()) return "proxy " + proxyName(failure.proxy);
  if (failure.port == 0) return "";
  return std::string(failure.host) + ":" + std::to_string(failure.port);
}

// The network's own failures, named with where they happened: the name that did not
// resolve, the address that refused, the connection that broke. "" when none of them.
std::string describeNetwork(const TransferFailure& failure) {
  const std::string peer = peerName(failure);
  if (peer.empty()) return "";
  if (failure.headCutOff) return "the answer from " + peer + " was cut off inside its head";
  const SocketProblem problem = socketProblem(failure.osError);
  // libcurl sends again on a new connection when a reused one broke before any answer;
  // that second copy was refused.
  if (failure.resendRefused && problem == SocketProblem::reset) {
    return "the kept-alive connection to " + peer +
           " was reset before any answer (by the service or by something in between; the "
           "request is not sent again)";
  }
  if (failure.resendRefused) {
    return peer +
           " closed a kept-alive connection without answering (the request is not sent "
           "again)";
  }
  switch (failure.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host name " + std::string(failure.host) +
             " does not resolve (check the address and this computer's network connection)";
    case CURLE_COULDNT_CONNECT:
      if (problem == SocketProblem::refused) {
        return peer + " refused the connection (is the service running at that address?)";
      }
      // Accepted, and reset before libcurl saw the connection made.
      if (problem == SocketProblem::reset) {
        return "the connection to " + peer +
               " was reset as it was opened (by the service or by something in between)";
      }
      if (problem == SocketProblem::networkUnreachable) {
        return "the network is unreachable from this computer (is it connected?), so " + peer +
               " cannot be reached";
      }
      if (problem == SocketProblem::hostUnreachable) return "no route to " + peer;
      return "";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // libcurl's words for each way a chunked body can break name the chunk: "... in
      // chunked-encoding", and in libcurl 8 also "chunk hex-length char not a hex digit",
      // "invalid chunk size".
      if (lowerCase(failure.detail).find("chunk") != std::string::npos) {
        return "the answer from " + peer + " is malformed (broken chunked encoding after " +
               std::to_string(failure.answerBytes) + " bytes)";
      }
      if (!saysReset(failure)) return "";
      return "the connection to " + peer +
             " was reset (by the service or by something in between)" +
             (failure.answerBytes > 0
                  ? ", " + std::to_string(failure.answerBytes) + " bytes into the answer"
                  : "");
    case CURLE_SSL_CONNECT_ERROR:
      if (!saysReset(failure)) return "";
      return "the connection to " + peer +
             " was reset during the TLS handshake (by the service or by something in between)";
    case CURLE_PARTIAL_FILE:
      return "the answer from " + peer + " was cut off after " +
             std::to_string(failure.answerBytes) + " bytes";
    case CURLE_GOT_NOTHING:
      return peer + " closed the connection without answering";
    default:
      return "";
  }
}

std::string libcurlsOwnWords(const TransferFailure& failure) {
  std::string text(failure.curlText);
  if (!failure.detail.empty()) text += " (" + withoutElapsedTime(failure.detail) + ")";
  return text;
}

std::string describeWithoutRedaction(const TransferFailure& failure) {
  const bool proxied = !failure.proxy.empty();
  if (proxied) {
    if (std::string proxyFault = describeProxy(failure); !proxyFault.empty()) return proxyFault;
  }
  // Through an https:// proxy the first TLS session is the proxy's; the service's own
  // begins only once the proxy has answered CONNECT.
  const bool proxyTls = proxied && lowerCase(failure.proxy).starts_with("https://");
  const bool peerIsProxy = proxyTls && (!failure.serviceTls || failure.connectCode == 0);
  const std::string name = proxied ? proxyName(failure.proxy) : "";
  const std::string prefix = peerIsProxy ? "proxy " + name + ": " : "";
  switch (failure.code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return prefix + describeCertificate(failure, peerIsProxy ? hostOfName(name) : failure.host);
    case CURLE_SSL_CONNECT_ERROR:
      if (std::string handshake =
              describeHandshake(failure, peerIsProxy ? "proxy " + name : "server");
          !handshake.empty()) {
        return handshake;
      }
      break;
    case CURLE_SSL_CACERT_BADFILE:
      return "cannot use the trusted certificates of SSL_CERT_FILE or SSL_CERT_DIR (" +
             std::string(failure.detail) + ")";
    // A TLS server that gets plain HTTP answers with a TLS alert, which reads as HTTP/0.9,
    // or closes the connection.
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (failure.detail.find("HTTP/0.9") != std::string_view::npos) {
        return "server does not speak HTTP (does it expect TLS? use an https:// address)";
      }
      break;
    case CURLE_GOT_NOTHING:
      if (!failure.serviceTls && !proxied && !failure.resendRefused) {
        return "server closed the connection without answering (does it expect TLS? use an "
               "https:// address)";
      }
      break;
    default:
      break;
  }
  if (std::string network = describeNetwork(failure); !network.empty()) return network;
  return libcurlsOwnWords(failure);
}

// The length of " after <digits> ms" or " after <digits> milliseconds" at the start of
// `text`, or 0.
std::size_t elapsedTimeLength(std::string_view text) {
  constexpr std::string_view kAfter = " after ";
  if (!text.starts_with(kAfter)) return 0;
  const auto digitsEnd = text.find_first_not_of("0123456789", kAfter.size());
  if (digitsEnd == kAfter.size() || digitsEnd == std::string_view::npos) return 0;
  for (const std::string_view unit : {" milliseconds", " ms"}) {
    if (text.substr(digitsEnd).starts_with(unit)) return digitsEnd + unit.size();
  }
  return 0;
}

}  // namespace

std::string describeFailure(const TransferFailure& failure) {
  // Whatever libcurl echoed of the proxy's address, its credentials never show.
  return withoutProxyCredentials(describeWithoutRedaction(failure), failure.proxy);
}

std::string describeProxyRefusal(std::string_view proxy, int status) {
  const std::string name = proxyName(proxy);
  std::string answer = std::to_string(status);
  if (const std::string_view phrase = reasonPhrase(status); !phrase.empty()) {
    answer += " " + std::string(phrase);
  }
  // tinyproxy answers wrong credentials with 401 rather than 407.
  if (status == 407 || status == 401) {
    if (hasCredentials(proxy))
      return "proxy " + name + " rejected the credentials (" + answer + ")";
    return "proxy " + name + " requires authentication (" + answer + ")";
  }
  return "proxy " + name + " refused the tunnel to the service (" + answer + ")";
}

std::string withoutElapsedTime(std::string_view detail) {
  std::string text;
  for (std::size_t i = 0; i < detail.size();) {
    if (const std::size_t skipped = elapsedTimeLength(detail.substr(i)); skipped > 0) {
      i += skipped;
    } else {
      text += detail[i++];
    }
  }
  return text;
}

}  // namespace http::detail
