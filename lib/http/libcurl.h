// libcurl as the transport calls it: started once, and typed wrappers for its variadic
// option and information calls. libcurl is linked into the program; it is started
// (global initialisation, TLS included) only when first needed, so commands that never
// touch the network never pay for it.
#pragma once

#include <curl/curl.h>

#include <type_traits>

#include "lib/base/error.h"

namespace http::detail {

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
CURLcode setLong(CURL* easy, long value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_LONG), "not an option that takes a long");
  return curl_easy_setopt(easy, option, value);
}

template <CURLoption option>
CURLcode setOffset(CURL* easy, curl_off_t value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_OFF_T), "not an option that takes curl_off_t");
  return curl_easy_setopt(easy, option, value);
}

// Strings, lists and data pointers share one kind; each has its own function so that a
// call says what it passes.
template <CURLoption option>
CURLcode setString(CURL* easy, const char* value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_STRINGPOINT),
                "not an option that takes a string");
  return curl_easy_setopt(easy, option, value);
}

template <CURLoption option>
CURLcode setList(CURL* easy, curl_slist* value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_SLISTPOINT), "not an option that takes a list");
  return curl_easy_setopt(easy, option, value);
}

template <CURLoption option>
CURLcode setPointer(CURL* easy, void* value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_OBJECTPOINT),
                "not an option that takes a pointer");
  return curl_easy_setopt(easy, option, value);
}

template <CURLoption option>
CURLcode setBlob(CURL* easy, curl_blob* value) {
  static_assert(isOptionOfKind<option>(CURLOPTTYPE_BLOB), "not an option that takes a blob");
  return curl_easy_setopt(easy, option, value);
}

// The function type that libcurl calls for each callback option the transport sets; void
// for any other option.
template <CURLoption option>
using CallbackType = std::conditional_t<
    option == CURLOPT_HEADERFUNCTION || option == CURLOPT_WRITEFUNCTION, curl_write_callback,
    std::conditional_t<option == CURLOPT_READFUNCTION, curl_read_callback,
                       std::conditional_t<option == CURLOPT_SEEKFUNCTION, curl_seek_callback,
                                          std::conditional_t<option == CURLOPT_PREREQFUNCTION,
                                                             curl_prereq_callback, void>>>>;

template <CURLoption option>
CURLcode setCallback(CURL* easy, CallbackType<option> value) {
  static_assert(!std::is_void_v<CallbackType<option>>, "a callback option with no known type");
  return curl_easy_setopt(easy, option, value);
}

// curl_easy_getinfo writes through a pointer whose type the information's number says.
template <CURLINFO info>
long getLong(CURL* easy) {
  static_assert((info & CURLINFO_TYPEMASK) == CURLINFO_LONG, "not a long information");
  long value = 0;
  curl_easy_getinfo(easy, info, &value);
  return value;
}

template <CURLINFO info>
curl_off_t getOffset(CURL* easy) {
  static_assert((info & CURLINFO_TYPEMASK) == CURLINFO_OFF_T, "not a curl_off_t information");
  curl_off_t value = 0;
  curl_easy_getinfo(easy, info, &value);
  return value;
}

template <CURLINFO info>
void* getPointer(CURL* easy) {
  static_assert(
      (info & CURLINFO_TYPEMASK) == CURLINFO_PTR || (info & CURLINFO_TYPEMASK) == CURLINFO_STRING,
      "not a pointer information");
  char* value = nullptr;
  curl_easy_getinfo(easy, info, &value);
  return value;
}

// Runs curl_global_init on the first call (thread-safe, once); later calls give the same
// outcome. Fails when libcurl cannot start, keeping its reason.
const base::Status& startLibcurl();

}  // namespace http::detail
