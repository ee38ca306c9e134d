#include "lib/http/curl_api.h"

#include <dlfcn.h>

#include <string>

#include "lib/http/curl_version.h"

namespace http::detail {
namespace {

// Resolves every entry of `api`, or says which symbol is missing.
class SymbolBinder {
 public:
  explicit SymbolBinder(void* library) : library_(library) {}

  template <typename Function>
  void bind(Function*& slot, const char* name) {
    if (!missing_.empty()) return;
    void* symbol = dlsym(library_, name);
    if (symbol == nullptr) {
      missing_ = dlerror();
      return;
    }
    slot = reinterpret_cast<Function*>(symbol);
  }

  const std::string& missing() const { return missing_; }

 private:
  void* library_;
  std::string missing_;
};

void bindAll(SymbolBinder& b, CurlApi& api) {
  b.bind(api.globalInit, "curl_global_init");
  b.bind(api.easyInit, "curl_easy_init");
  b.bind(api.easyCleanup, "curl_easy_cleanup");
  b.bind(api.easySetopt, "curl_easy_setopt");
  b.bind(api.easyGetinfo, "curl_easy_getinfo");
  b.bind(api.easyPause, "curl_easy_pause");
  b.bind(api.easyStrerror, "curl_easy_strerror");
  b.bind(api.multiInit, "curl_multi_init");
  b.bind(api.multiCleanup, "curl_multi_cleanup");
  b.bind(api.multiAddHandle, "curl_multi_add_handle");
  b.bind(api.multiRemoveHandle, "curl_multi_remove_handle");
  b.bind(api.multiPerform, "curl_multi_perform");
  b.bind(api.multiPoll, "curl_multi_poll");
  b.bind(api.multiInfoRead, "curl_multi_info_read");
  b.bind(api.multiStrerror, "curl_multi_strerror");
  b.bind(api.slistAppend, "curl_slist_append");
  b.bind(api.slistFreeAll, "curl_slist_free_all");
  b.bind(api.urlNew, "curl_url");
  b.bind(api.urlCleanup, "curl_url_cleanup");
  b.bind(api.urlSet, "curl_url_set");
  b.bind(api.urlGet, "curl_url_get");
  b.bind(api.urlStrerror, "curl_url_strerror");
  b.bind(api.free, "curl_free");
}

// The names under which Debian and other distributions install libcurl's ABI 4, the
// OpenSSL build first; the GnuTLS and NSS builds serve just as well.
constexpr const char* kLibraryNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl-nss.so.4"};

void* openLibrary() {
  for (const char* name : kLibraryNames) {
    // Never unloaded: libcurl's global state lives as long as the process.
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
  }
  return nullptr;
}

base::Result<CurlApi> loadCurl() {
  void* library = openLibrary();
  if (library == nullptr)
    return std::unexpected(base::Error("libcurl not found: install libcurl4"));
  CurlApi api{};
  // The version comes first: an older library lacks some of the symbols, and its version
  // says more than the first missing name.
  SymbolBinder binder(library);
  binder.bind(api.versionInfo, "curl_version_info");
  if (!binder.missing().empty()) {
    return std::unexpected(base::Error("load libcurl: " + binder.missing()));
  }
  const curl_version_info_data* version = api.versionInfo(CURLVERSION_NOW);
  if (auto accepted = checkCurlVersion(version->version_num, version->version); !accepted) {
    return std::unexpected(accepted.error());
  }
  bindAll(binder, api);
  if (!binder.missing().empty()) {
    return std::unexpected(base::Error("load libcurl: " + binder.missing()));
  }
  const CURLcode code = api.globalInit(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return std::unexpected(base::Error(std::string("load libcurl: ") + api.easyStrerror(code)));
  }
  return api;
}

}  // namespace

const base::Result<CurlApi>& curlApi() {
  // A function-local static is initialised exactly once even when several threads
  // make their first transport at the same time; curl_global_init is not thread-safe.
  static const base::Result<CurlApi> api = loadCurl();
  return api;
}

}  // namespace http::detail
