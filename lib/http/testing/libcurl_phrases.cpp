/*
 * Builds a list of libcurl's failure texts once, on first use, and searches messages for them.
 */
#include "lib/http/testing/libcurl_phrases.h"

#include <curl/curl.h>

#include <algorithm>

namespace http::testing {

const std::vector<std::string>& libcurlPhrases() {
  static const std::vector<std::string> phrases = [] {
    std::vector<std::string> all = {"OpenSSL",  "SSL routines",     "SSL_ERROR_",
                                    "schannel", "chunked-encoding", "errno"};
    // Starts after CURLE_OK, which is no failure; CURL_LAST only marks the end of the codes.
    for (int code = CURLE_OK + 1; code < CURL_LAST; ++code) {
      std::string text = curl_easy_strerror(static_cast<CURLcode>(code));
      // Codes may share a text, which is then listed once.
      if (std::find(all.begin(), all.end(), text) == all.end()) all.push_back(std::move(text));
    }
    return all;
  }();
  return phrases;
}

// The list's order decides, not the position in the message. The view points into the static list
// and stays valid.
std::string_view libcurlPhraseIn(std::string_view message) {
  for (const std::string& phrase : libcurlPhrases()) {
    if (message.find(phrase) != std::string_view::npos) return phrase;
  }
  return "";
}

}  // namespace http::testing
