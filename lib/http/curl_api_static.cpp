// libcurl linked into the program, where loading it at run time is not an option:
// Windows has no system libcurl, so the executable carries its own (built by
// scripts/build-curl-windows.sh).
#include <string>

#include "lib/http/curl_api.h"
#include "lib/http/curl_version.h"

namespace http::detail {
namespace {

base::Result<CurlApi> initCurl() {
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
  const curl_version_info_data* version = api.versionInfo(CURLVERSION_NOW);
  if (auto accepted = checkCurlVersion(version->version_num, version->version); !accepted) {
    return std::unexpected(accepted.error());
  }
  const CURLcode code = api.globalInit(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected(base::Error(std::string("load libcurl: ") + api.easyStrerror(code)));
  }
  return api;
}

}  // namespace

const base::Result<CurlApi>& curlApi() {
  // Initialised once, on first use, as with the loaded library: curl_global_init is
  // not thread-safe, and commands that never touch the network never pay for it.
  static const base::Result<CurlApi> api = initCurl();
  return api;
}

}  // namespace http::detail
