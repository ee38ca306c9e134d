// libcurl linked into the program, where loading it at run time is not an option:
// Windows has no system libcurl, so the executable carries its own (built by
// scripts/build-curl-windows.sh).
#include "lib/http/curl_api.h"

namespace http::detail {

base::Result<CurlApi> findCurl() {
  const CurlApi api{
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
  // The same check as for a loaded library, so that a build against an older libcurl
  // says so instead of misbehaving.
  if (auto accepted = checkCurlVersion(api); !accepted) return std::unexpected(accepted.error());
  return api;
}

}  // namespace http::detail
