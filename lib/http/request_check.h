// What a transport refuses to send, whatever its backend: fields and methods that
// would not reach the server as the caller meant them.
#pragma once

#include <string_view>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace http::detail {

// A method that is no token, a field name that is no token, or a field value with a
// control character other than tab: these could end a line early and start another
// header or request. The error names the field but never shows its value, which may
// be a credential.
base::Status checkRequest(const Request& request);

// Whether `text` is an RFC 9110 token: methods, field names, media types and subtypes.
bool isToken(std::string_view text);

// Content-Length and Transfer-Encoding: the body's framing is the transport's own
// business, and a caller's value could disagree with the bytes sent and desynchronise
// the connection. Transports leave these fields of a request out.
bool isFramingField(std::string_view name);

}  // namespace http::detail
