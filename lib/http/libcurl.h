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

template <typename>
constexpr bool kNeverValid = false;

// Sets an option that takes a long, a curl_off_t, a blob, or a pointer (strings, lists and
// data pointers share one range of numbers, so for those the pointer's type is not checked).
// Callbacks go through setCallback.
template <CURLoption option, typename Value>
CURLcode setOption(CURL* easy, Value value) {
  if constexpr (isOptionOfKind<option>(CURLOPTTYPE_LONG)) {
    static_assert(std::is_same_v<Value, long>, "an option that takes a long");
  } else if constexpr (isOptionOfKind<option>(CURLOPTTYPE_OFF_T)) {
    static_assert(std::is_same_v<Value, curl_off_t>, "an option that takes a curl_off_t");
  } else if constexpr (isOptionOfKind<option>(CURLOPTTYPE_BLOB)) {
    static_assert(std::is_same_v<Value, curl_blob*>, "an option that takes a blob");
  } else if constexpr (isOptionOfKind<option>(CURLOPTTYPE_OBJECTPOINT)) {
    static_assert(std::is_pointer_v<Value>, "an option that takes a pointer");
  } else {
    static_assert(kNeverValid<Value>, "a callback option: use setCallback");
  }
  return curl_easy_setopt(easy, option, value);
}

// The function type that libcurl calls for each callback option the transport sets; void
// for any other option.
template <CURLoption option>
using CallbackType = std::conditional_t<
    option == CURLOPT_HEADERFUNCTION || option == CURLOPT_WRITEFUNCTION, curl_write_callback,
    std::conditional_t<
        option == CURLOPT_READFUNCTION, curl_read_callback,
        std::conditional_t<
            option == CURLOPT_SEEKFUNCTION, curl_seek_callback,
            std::conditional_t<
                option == CURLOPT_PREREQFUNCTION, curl_prereq_callback,
                std::conditional_t<option == CURLOPT_SOCKOPTFUNCTION, curl_sockopt_callback,
                                   std::conditional_t<option == CURLOPT_CLOSESOCKETFUNCTION,
                                                      curl_closesocket_callback, void>>>>>>;

template <CURLoption option>
CURLcode setCallback(CURL* easy, CallbackType<option> value) {
  static_assert(!std::is_void_v<CallbackType<option>>, "a callback option with no known type");
  return curl_easy_setopt(easy, option, value);
}

// curl_easy_getinfo writes through a pointer whose type the information's number says:
// a long, a curl_off_t, a socket, or a pointer (handed out as void*). Other kinds are not
// used.
template <CURLINFO info>
using InfoValue = std::conditional_t<
    (info & CURLINFO_TYPEMASK) == CURLINFO_LONG, long,
    std::conditional_t<
        (info & CURLINFO_TYPEMASK) == CURLINFO_OFF_T, curl_off_t,
        std::conditional_t<(info & CURLINFO_TYPEMASK) == CURLINFO_SOCKET, curl_socket_t, void*>>>;

template <CURLINFO info>
InfoValue<info> getInfo(CURL* easy) {
  constexpr int kind = info & CURLINFO_TYPEMASK;
  static_assert(kind == CURLINFO_LONG || kind == CURLINFO_OFF_T || kind == CURLINFO_PTR ||
                    kind == CURLINFO_STRING || kind == CURLINFO_SOCKET,
                "an information of a kind the transport does not read");
  InfoValue<info> value{};
  curl_easy_getinfo(easy, info, &value);
  return value;
}

// Runs curl_global_init on the first call (thread-safe, once); later calls give the same
// outcome. Fails when libcurl cannot start, keeping its reason.
const base::Status& startLibcurl();

}  // namespace http::detail
