// URL handling on libcurl's parser, so that what we check and compare is exactly what
// libcurl will connect to.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace http::detail {

struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address in brackets
  int port = 0;        // the scheme's default port when none is written
};

// The parts of an absolute http or https URL. A URL without a scheme, or with another
// one, fails with kind other (the URL may be fine, only we cannot go there); a URL that
// does not parse fails with kind invalidUrl, giving the parser's reason.
base::Result<UrlParts> parseHttpUrl(std::string_view url);

// `reference` (a Location value, perhaps relative) resolved against `base`.
base::Result<std::string> resolveReference(std::string_view base, std::string_view reference);

}  // namespace http::detail
