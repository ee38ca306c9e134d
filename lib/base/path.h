// Lexical path handling with '/' as the separator. Nothing here touches the file
// system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

// The shortest path naming the same file as `path` by lexical rules alone: repeated
// separators collapsed, "." elements dropped, each ".." removed together with the
// element before it (".." at the root stays at the root), and no trailing separator.
// An empty result is ".".
std::string cleanPath(std::string_view path);

// The non-empty elements joined with '/' and cleaned; "" when every element is empty.
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace base
