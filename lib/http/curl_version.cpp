/*
 * Turns the build's minimum version text into libcurl's numeric form, so that the compiler can
 * check the minimum itself and a found library is compared as a single integer.
 */
#include "lib/http/curl_version.h"

#include <string>

namespace http::detail {
namespace {

// "7.80.0" as libcurl's version number, 0x075000. A part that is missing counts as 0.
constexpr unsigned versionNumber(std::string_view text) {
  unsigned number = 0;
  for (int part = 0; part < 3; ++part) {
    unsigned value = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      value = value * 10 + static_cast<unsigned>(text.front() - '0');
      text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    // Earlier parts move up by eight bits: "7.80.0" gives 0x07, 0x0750, then 0x075000. The mask
    // keeps a part above 255 out of its neighbour.
    number = (number << 8) | (value & 0xff);
  }
  return number;
}

constexpr std::string_view kMinimum = BRINDLECOVE_CURL_MIN_VERSION;
static_assert(versionNumber(kMinimum) >= 0x075000,
              "the binding uses curl_url_strerror and CURLOPT_PREREQFUNCTION (libcurl 7.80.0)");

}  // namespace

std::string_view minimumCurlVersion() { return kMinimum; }

base::Status checkCurlVersion(unsigned versionNum, std::string_view found) {
  // Equal versions pass; `found` serves only the message.
  if (versionNum >= versionNumber(kMinimum)) return {};
  return std::unexpected(base::Error("libcurl " + std::string(kMinimum) +
                                     " or newer is required; found " + std::string(found)));
}

}  // namespace http::detail
