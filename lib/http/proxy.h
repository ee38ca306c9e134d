// Which proxy a request goes through, taken from the usual environment variables when
// the transport is made, and how a proxy is named in messages.
#pragma once

#include <string>
#include <string_view>

#include "lib/os/env.h"

namespace http::detail {

struct ProxySettings {
  std::string httpProxy;   // for http URLs; empty: none
  std::string httpsProxy;  // for https URLs; empty: none
  std::string noProxy;     // hosts reached directly

  // For each of HTTP_PROXY, HTTPS_PROXY and NO_PROXY the upper-case variable wins and
  // the lower-case one is used when the upper-case one is unset or empty. HTTP_PROXY
  // is ignored when REQUEST_METHOD is set: a CGI program gets the client's "Proxy"
  // request header as HTTP_PROXY, which would let any web client pick our proxy.
  static ProxySettings fromEnvironment(const os::Environment& environment);

  // The proxy for a URL of `scheme` ("http" or "https") and `host` (lower case, an IPv6
  // address in brackets), or "" when the request goes directly.
  //
  // The decision is made here rather than by libcurl so that the transport knows which
  // connections are proxied. NO_PROXY is a list separated by commas or blanks of:
  // "*" (every host); a host name, which also covers its subdomains, with or without a
  // leading dot ("example.com", ".example.com"); an IPv4 address or IPv4 network
  // ("10.0.0.1", "10.0.0.0/8"); an IPv6 address, with or without brackets ("::1").
  const std::string& proxyFor(std::string_view scheme, std::string_view host) const;
};

// Whether NO_PROXY's `list` names `host` (lower case; IPv6 in brackets).
bool bypassesProxy(std::string_view list, std::string_view host);

// "host:port" of a proxy URL as written, without scheme, credentials or path; a proxy
// is named by this in messages.
std::string proxyName(std::string_view proxyUrl);

// Whether a proxy URL carries credentials ("user:password@").
bool hasCredentials(std::string_view proxyUrl);

// `text` with every appearance of the proxy URL's credentials replaced by "***".
std::string withoutProxyCredentials(std::string text, std::string_view proxyUrl);

}  // namespace http::detail
