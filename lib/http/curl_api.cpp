#include "lib/http/curl_api.h"

#include <string>

namespace http::detail {
namespace {

// The binding uses curl_url_strerror and CURLOPT_PREREQFUNCTION, both new in 7.80.0.
static_assert(LIBCURL_VERSION_NUM >= 0x075000, "libcurl 7.80.0 or newer is required");

CurlApi linkedCurl() {
  return CurlApi{
      .globalInit = curl_global_init,
      .versionInfo = curl_version_info,
      .easyInit = curl_easy_init,
      .easyCleanup = curl_easy_cleanup,
      .easySetopt = curl_easy_setopt,
      .easyGetinfo = curl_easy_getinfo,
      .easyPause = curl_easy_pause,
      .easyStrerror = curl_easy_strerror,
      .multiInit = curl_multi_init,
      .multiCleanup = curl_multi_cleanup,
      .multiAddHandle = curl_multi_add_handle,
      .multiRemoveHandle = curl_multi_remove_handle,
      .multiPerform = curl_multi_perform,
      .multiPoll = curl_multi_poll,
      .multiInfoRead = curl_multi_info_read,
      .multiStrerror = curl_multi_strerror,
      .slistAppend = curl_slist_append,
      .slistFreeAll = curl_slist_free_all,
      .urlNew = curl_url,
      .urlCleanup = curl_url_cleanup,
      .urlSet = curl_url_set,
      // This libcurl declares the handle non-const; curl_url_get only reads it.
      .urlGet =
          [](const CURLU* url, CURLUPart part, char** content, unsigned flags) {
            return curl_url_get(const_cast<CURLU*>(url), part, content, flags);
          },
      .urlStrerror = curl_url_strerror,
      .free = curl_free,
  };
}

base::Result<CurlApi> startCurl() {
  const CurlApi api = linkedCurl();
  const CURLcode code = api.globalInit(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected(base::Error(std::string("start libcurl: ") + api.easyStrerror(code)));
  }
  return api;
}

}  // namespace

const base::Result<CurlApi>& curlApi() {
  // A function-local static is initialised exactly once even when several threads
  // make their first transport at the same time; curl_global_init is not thread-safe.
  // It waits for the first use, so commands that never touch the network never pay.
  static const base::Result<CurlApi> api = startCurl();
  return api;
}

}  // namespace http::detail
