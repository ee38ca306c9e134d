// URL handling on libcurl's parser, so that what we check and compare is exactly what
// libcurl will connect to; and the user information of a URL, kept out of what is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace http {

// The user information of a URL ("user:password" in "http://user:password@host/"), or
// nullopt when the URL has none. A URL written without a scheme ("user@host:3128", as
// proxies often are) starts with its authority.
std::optional<std::string_view> userInfoOf(std::string_view url);

// `url` with its user information, when it has some, shown as "***": for a URL in a
// message or a trace.
std::string withoutUserInfo(std::string_view url);

namespace detail {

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

// The authority of a URL as written ("user@host:port"), up to its path, query or
// fragment; a URL without a scheme starts with it.
std::string_view authorityOf(std::string_view url);

}  // namespace detail
}  // namespace http
