// Which libcurl the binding accepts. Kept apart from loading, so that a build that links
// libcurl statically makes the same check.
#pragma once

#include <string_view>

#include "lib/base/error.h"

namespace http::detail {

// The oldest libcurl with every function and option the binding uses, as "7.80.0"
// (the build's BRINDLECOVE_CURL_MIN_VERSION).
std::string_view minimumCurlVersion();

// Fails with "libcurl <minimum> or newer is required; found <found>" when `versionNum`
// (libcurl's 0xMMmmpp number) is older than the minimum; `found` is the version text.
base::Status checkCurlVersion(unsigned versionNum, std::string_view found);

}  // namespace http::detail
