// The libcurl functions the binding calls, and typed wrappers for its variadic option
// and information calls. libcurl is linked into the program; it is started (global
// initialisation, TLS included) only when the first transport is made, so commands that
// never touch the network never pay for it.
#pragma once

#include <curl/curl.h>

#include <type_traits>

#include "lib/base/error.h"

namespace http::detail {

struct CurlApi {
  CURLcode (*globalInit)(long flags);
  curl_version_info_data* (*versionInfo)(CURLversion stamp);

  CURL* (*easyInit)();
  void (*easyCleanup)(CURL* easy);
  // Variadic in libcurl; call them through the typed functions below.
  CURLcode (*easySetopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easyGetinfo)(CURL* easy, CURLINFO info, ...);
  CURLcode (*easyPause)(CURL* easy, int bitmask);
  const char* (*easyStrerror)(CURLcode code);

  CURLM* (*multiInit)();
  CURLMcode (*multiCleanup)(CURLM* multi);
  CURLMcode (*multiAddHandle)(CURLM* multi, CURL* easy);
  CURLMcode (*multiRemoveHandle)(CURLM* multi, CURL* easy);
  CURLMcode (*multiPerform)(CURLM* multi, int* running);
  CURLMcode (*multiPoll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs,
                         int* ready);
  CURLMsg* (*multiInfoRead)(CURLM* multi, int* queued);
  const char* (*multiStrerror)(CURLMcode code);

  curl_slist* (*slistAppend)(curl_slist* list, const char* text);
  void (*slistFreeAll)(curl_slist* list);

  CURLU* (*urlNew)();
  void (*urlCleanup)(CURLU* url);
  CURLUcode (*urlSet)(CURLU* url, CURLUPart part, const char* content, unsigned flags);
  CURLUcode (*urlGet)(const CURLU* url, CURLUPart part, char** content, unsigned flags);
  const char* (*urlStrerror)(CURLUcode code);
  void (*free)(void* pointer);
};

// --- Typed options and information ----------------------------------------------------
//
// curl_easy_setopt reads its third argument with va_arg as the type that the option's
// number says (long, curl_off_t, a pointer or a function pointer); anything else is
// undefined behaviour. libcurl's own checks are macros for C only, so these functions
// take the option as a template argument and refuse, at compile time, an option of
// another kind. Callbacks are checked against the exact signature libcurl calls.

template <CURLoption option>
constexpr bool isOptionOfKind(long first) {
  return option >= first && option < first + 10000;
}

template <CURLoption option>
CURLcode setLong(const CurlApi& api, CURL* easy, long value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_LONG), "not an option that takes a long");
  return api.easySetopt(easy, option, value);
}

template <CURLoption option>
CURLcode setOffset(const CurlApi& api, CURL* easy, curl_off_t value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_OFF_T), "not an option that takes curl_off_t");
  return api.easySetopt(easy, option, value);
}

// Strings, lists and data pointers share one kind; each has its own function so that a
// call says what it passes.
template <CURLoption option>
CURLcode setString(const CurlApi& api, CURL* easy, const char* value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_STRINGPOINT),
                "not an option that takes a string");
  return api.easySetopt(easy, option, value);
}

template <CURLoption option>
CURLcode setList(const CurlApi& api, CURL* easy, curl_slist* value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_SLISTPOINT), "not an option that takes a list");
  return api.easySetopt(easy, option, value);
}

template <CURLoption option>
CURLcode setPointer(const CurlApi& api, CURL* easy, void* value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_OBJECTPOINT),
                "not an option that takes a pointer");
  return api.easySetopt(easy, option, value);
}

template <CURLoption option>
CURLcode setBlob(const CurlApi& api, CURL* easy, curl_blob* value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_BLOB), "not an option that takes a blob");
  return api.easySetopt(easy, option, value);
}

// The function type that libcurl calls for each callback option the binding sets; void
// for any other option.
template <CURLoption option>
using CallbackType = std::conditional_t<
    option == CURLOPT_HEADERFUNCTION || option == CURLOPT_WRITEFUNCTION, curl_write_callback,
    std::conditional_t<option == CURLOPT_READFUNCTION, curl_read_callback,
                       std::conditional_t<option == CURLOPT_SEEKFUNCTION, curl_seek_callback,
                                          std::conditional_t<option == CURLOPT_PREREQFUNCTION,
                                                             curl_prereq_callback, void>>>>;

template <CURLoption option>
CURLcode setCallback(const CurlApi& api, CURL* easy, CallbackType<option> value) {
  static_assert(!std::is_void_v<CallbackType<option>>, "a callback option with no known type");
  return api.easySetopt(easy, option, value);
}

// curl_easy_getinfo writes through a pointer whose type the information's number says.
template <CURLINFO info>
long getLong(const CurlApi& api, CURL* easy) {
  static_assert((info & CURLINFO_TYPEMASK) == CURLINFO_LONG, "not a long information");
  long value = 0;
  api.easyGetinfo(easy, info, &value);
  return value;
}

template <CURLINFO info>
curl_off_t getOffset(const CurlApi& api, CURL* easy) {
  static_assert((info & CURLINFO_TYPEMASK) == CURLINFO_OFF_T, "not a curl_off_t information");
  curl_off_t value = 0;
  api.easyGetinfo(easy, info, &value);
  return value;
}

template <CURLINFO info>
void* getPointer(const CurlApi& api, CURL* easy) {
  static_assert(
      (info & CURLINFO_TYPEMASK) == CURLINFO_PTR || (info & CURLINFO_TYPEMASK) == CURLINFO_STRING,
      "not a pointer information");
  char* value = nullptr;
  api.easyGetinfo(easy, info, &value);
  return value;
}

// The started library. The first call runs curl_global_init (thread-safe, once); later
// calls give the same outcome. Fails with "start libcurl: <reason>".
const base::Result<CurlApi>& curlApi();

}  // namespace http::detail
