// The manual page brindlecove(1), in man(7) markup.
#pragma once

#include <string>
#include <string_view>

namespace docgen {

// `date` (YYYY-MM-DD) and `version` go into the page's title line.
std::string manPage(std::string_view date, std::string_view version);

}  // namespace docgen
