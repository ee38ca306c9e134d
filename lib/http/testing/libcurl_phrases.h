// The words libcurl gives its own failures, for tests that check that none of them
// reaches a user: every failure the program reports is worded by lib/http, and libcurl's
// English shows only where nothing clearer is known.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace http::testing {

// curl_easy_strerror's text of every failure code, and the names by which libcurl's
// details quote the TLS library or a socket call ("OpenSSL", "SSL_ERROR_SYSCALL", ...).
const std::vector<std::string>& libcurlPhrases();

// The first of libcurlPhrases() that `message` holds, or "" when it holds none.
std::string_view libcurlPhraseIn(std::string_view message);

}  // namespace http::testing
