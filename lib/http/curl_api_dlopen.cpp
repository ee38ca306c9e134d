// libcurl loaded at run time, where the system has one (see curl_api.h for why).
#include <dlfcn.h>

#include <string>

#include "lib/http/curl_api.h"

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

}  // namespace

base::Result<CurlApi> findCurl() {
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
  if (auto accepted = checkCurlVersion(api); !accepted) return std::unexpected(accepted.error());
  bindAll(binder, api);
  if (!binder.missing().empty()) {
    return std::unexpected(base::Error("load libcurl: " + binder.missing()));
  }
  return api;
}

}  // namespace http::detail
