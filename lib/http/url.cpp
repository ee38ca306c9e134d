#include "lib/http/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "lib/base/text.h"
#include "lib/http/ascii.h"
#include "lib/http/libcurl.h"

namespace http {
namespace detail {
namespace {

// A CURLU handle that is freed on every path out.
class UrlHandle {
 public:
  UrlHandle() : url_(curl_url()) {}
  ~UrlHandle() {
    if (url_ != nullptr) curl_url_cleanup(url_);
  }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  CURLUcode set(CURLUPart part, std::string_view text, unsigned flags = 0) {
    if (url_ == nullptr) return CURLUE_OUT_OF_MEMORY;
    return curl_url_set(url_, part, std::string(text).c_str(), flags);
  }

  // Copies the part into `out` when the code is CURLUE_OK.
  CURLUcode get(CURLUPart part, std::string& out, unsigned flags = 0) {
    if (url_ == nullptr) return CURLUE_OUT_OF_MEMORY;
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url_, part, &text, flags);
    if (code == CURLUE_OK) {
      out = text;
      curl_free(text);
    }
    return code;
  }

 private:
  CURLU* url_;
};

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The scheme as RFC 3986 reads it, in lower case; "" when the URL is relative (no
// colon before the first character that cannot belong to a scheme).
std::string schemeOf(std::string_view url) {
  if (url.empty() || !isSchemeStart(url.front())) return "";
  const auto end = std::find_if_not(url.begin(), url.end(), isSchemeChar);
  if (end == url.end() || *end != ':') return "";
  return lowerCase(std::string_view(url.begin(), end));
}

base::Error parseError(std::string_view url, CURLUcode code) {
  return base::Error("parse " + base::quote(url) + ": " + curl_url_strerror(code),
                     base::ErrorKind::invalidUrl);
}

}  // namespace

std::string_view authorityOf(std::string_view url) {
  const auto schemeEnd = url.find("://");
  const std::size_t start = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  return url.substr(start, end - start);
}

base::Result<UrlParts> parseHttpUrl(std::string_view url) {
  const std::string scheme = schemeOf(url);
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(base::Error("unsupported protocol scheme " + base::quote(scheme)));
  }
  if (const auto& started = startLibcurl(); !started) return std::unexpected(started.error());
  UrlHandle handle;
  if (const CURLUcode code = handle.set(CURLUPART_URL, url); code != CURLUE_OK) {
    return std::unexpected(parseError(url, code));
  }
  UrlParts parts;
  parts.scheme = scheme;
  std::string port;
  CURLUcode code = handle.get(CURLUPART_HOST, parts.host);
  if (code == CURLUE_OK) code = handle.get(CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
  if (code != CURLUE_OK) return std::unexpected(parseError(url, code));
  parts.host = lowerCase(parts.host);
  std::from_chars(port.data(), port.data() + port.size(), parts.port);
  return parts;
}

base::Result<std::string> resolveReference(std::string_view base, std::string_view reference) {
  if (const auto& started = startLibcurl(); !started) return std::unexpected(started.error());
  UrlHandle handle;
  if (const CURLUcode code = handle.set(CURLUPART_URL, base); code != CURLUE_OK) {
    return std::unexpected(parseError(base, code));
  }
  // With a URL already set, libcurl takes the new one as a reference relative to it.
  if (const CURLUcode code = handle.set(CURLUPART_URL, reference); code != CURLUE_OK) {
    return std::unexpected(parseError(reference, code));
  }
  std::string resolved;
  if (const CURLUcode code = handle.get(CURLUPART_URL, resolved); code != CURLUE_OK) {
    return std::unexpected(parseError(reference, code));
  }
  return resolved;
}

}  // namespace detail

std::optional<std::string_view> userInfoOf(std::string_view url) {
  const std::string_view authority = detail::authorityOf(url);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return authority.substr(0, at);
}

std::string withoutUserInfo(std::string_view url) {
  const auto userInfo = userInfoOf(url);
  if (!userInfo) return std::string(url);
  const auto start = static_cast<std::size_t>(userInfo->data() - url.data());
  return std::string(url.substr(0, start)) + "***" +
         std::string(url.substr(start + userInfo->size()));
}

}  // namespace http
