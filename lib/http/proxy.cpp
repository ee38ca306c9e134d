/*
 * Chooses the proxy for a request from environment settings and keeps proxy credentials out of
 * text. The variables are read once into a ProxySettings; proxyFor then picks a proxy by scheme
 * and drops it when the no-proxy list covers the host. That list is split into entries, and each
 * is compared as an address range, an IPv6 literal or a domain name, depending on the form of the
 * host. The remaining functions work on the proxy's URL alone.
 */
#include "lib/http/proxy.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "lib/http/ascii.h"
#include "lib/http/url.h"

namespace http::detail {
namespace {

// A variable that is set but empty counts as unset, so the lower-case name still gets its turn.
std::string firstNonEmpty(const os::Environment& environment, std::string_view upper,
                          std::string_view lower) {
  for (const std::string_view name : {upper, lower}) {
    std::string value = environment.get(name).value_or("");
    if (!value.empty()) return value;
  }
  return "";
}

std::string_view withoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string_view withoutTrailingDot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

// The whole text must be digits: "", "+1", "12x" and a number above max all give nullopt.
std::optional<unsigned> parseNumber(std::string_view text, unsigned max) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// A dotted IPv4 address as a number.
std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  std::uint32_t address = 0;
  // The last part takes all that is left, so "1.2.3.4.5" fails on "4.5".
  for (int part = 0; part < 4; ++part) {
    const auto dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto byte = parseNumber(text.substr(0, dot), 255);
    if (!byte) return std::nullopt;
    address = (address << 8) | *byte;
    // For the last part dot + 1 lies past the end, and remove_prefix may not go beyond the size.
    text.remove_prefix(std::min(text.size(), dot + 1));
  }
  return address;
}

// An IPv4 host matches only "*", an address or a range, never a domain suffix.
bool entryMatches(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  if (const auto address = parseIpv4(host)) {
    const auto slash = entry.find('/');
    const auto network = parseIpv4(entry.substr(0, slash));
    const auto bits = slash == std::string_view::npos ? std::optional<unsigned>(32)
                                                      : parseNumber(entry.substr(slash + 1), 32);
    if (!network || !bits) return false;
    const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
    return (*address & mask) == (*network & mask);
  }
  if (host.starts_with('[')) {
    // The list may write an IPv6 address with or without brackets; the text is compared, so two
    // spellings of one address differ.
    return equalsIgnoringAsciiCase(withoutBrackets(entry), withoutBrackets(host));
  }
  if (entry.starts_with('.')) entry.remove_prefix(1);
  entry = withoutTrailingDot(entry);
  host = withoutTrailingDot(host);
  // An entry such as "." has nothing left by now and matches no host.
  if (entry.empty()) return false;
  if (equalsIgnoringAsciiCase(entry, host)) return true;
  // The dot before the suffix keeps matches on label borders: "example.com" covers
  // "api.example.com" (index 3 is a dot) but not "notexample.com".
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         equalsIgnoringAsciiCase(host.substr(host.size() - entry.size()), entry);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  // An empty text is found at every position, so the loop would never end.
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

ProxySettings ProxySettings::fromEnvironment(const os::Environment& environment) {
  const bool runsAsCgi = environment.get("REQUEST_METHOD").has_value();
  ProxySettings settings;
  // Under CGI, HTTP_PROXY may come from a request's Proxy header, so only the lower-case
  // name counts; where names ignore case (Windows) the two cannot be told apart, and
  // neither counts.
  if (!runsAsCgi) {
    settings.httpProxy = firstNonEmpty(environment, "HTTP_PROXY", "http_proxy");
  } else if (!os::kVariableNamesIgnoreCase) {
    settings.httpProxy = environment.get("http_proxy").value_or("");
  }
  settings.httpsProxy = firstNonEmpty(environment, "HTTPS_PROXY", "https_proxy");
  settings.noProxy = firstNonEmpty(environment, "NO_PROXY", "no_proxy");
  return settings;
}

// The reference points into this object or to a static empty string, which means a direct
// connection; it must not outlive the settings.
const std::string& ProxySettings::proxyFor(std::string_view scheme, std::string_view host) const {
  static const std::string kDirect;
  const std::string& proxy = scheme == "https" ? httpsProxy : httpProxy;
  if (proxy.empty() || bypassesProxy(noProxy, host)) return kDirect;
  return proxy;
}

bool bypassesProxy(std::string_view list, std::string_view host) {
  constexpr std::string_view kSeparators = ", \t";
  for (std::size_t start = list.find_first_not_of(kSeparators); start != std::string_view::npos;) {
    // The last entry has no separator after it; min turns npos into the end of the list.
    const std::size_t end = std::min(list.find_first_of(kSeparators, start), list.size());
    if (entryMatches(list.substr(start, end - start), host)) return true;
    start = list.find_first_not_of(kSeparators, end);
  }
  return false;
}

std::string proxyName(std::string_view proxyUrl) {
  std::string_view authority = authorityOf(proxyUrl);
  // The last '@' ends the credentials, even if a password contains another one.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return std::string(authority);
}

bool hasCredentials(std::string_view proxyUrl) {
  return !userInfoOf(proxyUrl).value_or("").empty();
}

std::string withoutProxyCredentials(std::string text, std::string_view proxyUrl) {
  const std::string_view credentials = userInfoOf(proxyUrl).value_or("");
  // The whole pair goes first: masking the password before it would break the pair up and leave
  // the user name readable.
  replaceAll(text, credentials, "***");
  // The password alone, wherever a message shows it without the user name.
  if (const auto colon = credentials.find(':'); colon != std::string_view::npos) {
    replaceAll(text, credentials.substr(colon + 1), "***");
  }
  return text;
}

}  // namespace http::detail
