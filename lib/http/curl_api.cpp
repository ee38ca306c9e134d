// What finding libcurl comes to wherever it is found: loaded at run time
// (curl_api_dlopen.cpp) or linked into the program (curl_api_static.cpp).
#include "lib/http/curl_api.h"

#include <string>

#include "lib/http/curl_version.h"

namespace http::detail {
namespace {

base::Result<CurlApi> startCurl() {
  base::Result<CurlApi> api = findCurl();
  if (!api) return api;
  const CURLcode code = api->globalInit(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected(base::Error(std::string("load libcurl: ") + api->easyStrerror(code)));
  }
  return api;
}

}  // namespace

base::Status checkCurlVersion(const CurlApi& api) {
  const curl_version_info_data* version = api.versionInfo(CURLVERSION_NOW);
  return checkCurlVersion(version->version_num, version->version);
}

const base::Result<CurlApi>& curlApi() {
  // A function-local static is initialised exactly once even when several threads
  // make their first transport at the same time; curl_global_init is not thread-safe.
  // It waits for the first use, so commands that never touch the network never pay.
  static const base::Result<CurlApi> api = startCurl();
  return api;
}

}  // namespace http::detail
