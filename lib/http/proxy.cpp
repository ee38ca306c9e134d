#include "lib/http/proxy.h"

namespace http::detail {
namespace {

std::string firstNonEmpty(const base::Environment& environment, std::string_view upper,
                          std::string_view lower) {
  for (const std::string_view name : {upper, lower}) {
    std::string value = environment.get(name).value_or("");
    if (!value.empty()) return value;
  }
  return "";
}

}  // namespace

ProxySettings ProxySettings::fromEnvironment(const base::Environment& environment) {
  const bool runsAsCgi = environment.get("REQUEST_METHOD").has_value();
  ProxySettings settings;
  settings.httpProxy = runsAsCgi ? environment.get("http_proxy").value_or("")
                                 : firstNonEmpty(environment, "HTTP_PROXY", "http_proxy");
  settings.httpsProxy = firstNonEmpty(environment, "HTTPS_PROXY", "https_proxy");
  settings.noProxy = firstNonEmpty(environment, "NO_PROXY", "no_proxy");
  return settings;
}

const std::string& ProxySettings::proxyFor(std::string_view scheme) const {
  return scheme == "https" ? httpsProxy : httpProxy;
}

}  // namespace http::detail
