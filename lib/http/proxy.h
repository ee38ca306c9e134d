// Which proxy a request goes through, taken from the usual environment variables when
// the transport is made.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/env.h"

namespace http::detail {

struct ProxySettings {
  std::string httpProxy;   // for http URLs; empty: none
  std::string httpsProxy;  // for https URLs; empty: none
  std::string noProxy;     // hosts reached directly, in libcurl's list syntax

  // For each of HTTP_PROXY, HTTPS_PROXY and NO_PROXY the upper-case variable wins and
  // the lower-case one is used when the upper-case one is unset or empty. HTTP_PROXY
  // is ignored when REQUEST_METHOD is set: a CGI program gets the client's "Proxy"
  // request header as HTTP_PROXY, which would let any web client pick our proxy.
  static ProxySettings fromEnvironment(const base::Environment& environment);

  // The proxy for a URL of `scheme` ("http" or "https"), or "" for none.
  const std::string& proxyFor(std::string_view scheme) const;
};

}  // namespace http::detail
