// libcurl, loaded at run time. The program must not link libcurl: commands that never
// touch the network should not pay for loading it or for initialising TLS. Only the
// functions this library calls are resolved; <curl/curl.h> is used for its types and
// constants alone.
#pragma once

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "lib/base/error.h"

namespace http::detail {

struct CurlApi {
  CURLcode (*globalInit)(long flags);
  curl_version_info_data* (*versionInfo)(CURLversion stamp);

  CURL* (*easyInit)();
  void (*easyCleanup)(CURL* easy);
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

// The loaded and initialised library. The first call loads it (thread-safe, once);
// later calls give the same outcome. Fails with "load libcurl: <reason>".
const base::Result<CurlApi>& curlApi();

}  // namespace http::detail
