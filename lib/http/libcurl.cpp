#include "lib/http/libcurl.h"

#include <string>

namespace http::detail {
namespace {

// The transport uses curl_url_strerror and CURLOPT_PREREQFUNCTION, both new in 7.80.0.
static_assert(LIBCURL_VERSION_NUM >= 0x075000, "libcurl 7.80.0 or newer is required");

base::Status globalInit() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected(base::Error(std::string("start libcurl: ") + curl_easy_strerror(code)));
  }
  return {};
}

}  // namespace

const base::Status& startLibcurl() {
  // A function-local static is initialised exactly once even when several threads
  // make their first transport at the same time; curl_global_init is not thread-safe.
  static const base::Status started = globalInit();
  return started;
}

}  // namespace http::detail
